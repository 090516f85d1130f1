/*
 * Keeps one reference-counted library object for the process, opens zxing-cpp with dlopen on
 * request and fills the zxingc function pointers from its handle. LoadZXing picks a file,
 * TryLoadZXing opens it, and BindZXingSymbols either sets all the pointers or throws, after which
 * handle, path and pointers are reset together. InstanceLock guards the creation and removal of
 * the object, while the object's own Lock guards loading and the loaded test.
 */
#include "analysis/FlumariZXingLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace flumari {

namespace {

// Newest first: zxing-cpp 3 ships as libZXing.so.4, the adapter over 1.4 as libZXing.so.3.
const char* const LibraryNames[] = {"libZXing.so.4", "libZXing.so.3", "libZXing.so"};

std::mutex InstanceLock;
TGstZXingLibrary* Instance = nullptr;
// Stays true once set; ZXingLibrary then gives a newly made object no start-up reference.
bool Finalised = false;

// The unit's start-up reference: taken when the program starts, dropped when it ends.
struct StartUpReference {
  // The new object's count begins at 1, and that is the reference the destructor drops.
  StartUpReference() { ZXingLibrary(); }
  ~StartUpReference() {
    {
      std::lock_guard<std::mutex> guard(InstanceLock);
      Finalised = true;
    }
    // Outside the block above because ReleaseZXingLibrary takes InstanceLock itself, and a
    // std::mutex must not be locked twice by one thread.
    ReleaseZXingLibrary();
  }
} StartUp;

bool IsDirectory(const struct stat& info) { return S_ISDIR(info.st_mode); }

std::string WithDelimiter(const std::string& directory) {
  return !directory.empty() && directory.back() == '/' ? directory : directory + "/";
}

std::string Absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// dlerror forgets its message once it is read, so the one result is kept; a second call would
// return null.
std::string DlError() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown error";
}

// Opens `name`; on success the library object holds the handle and the name as opened.
bool TryLoadZXing(TGstZXingLibrary& library, const std::string& name, std::string& error) {
  // RTLD_NOW makes an unresolved symbol fail here instead of at some later call; RTLD_LOCAL keeps
  // the library's symbols out of the lookup for libraries loaded afterwards.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = DlError();
    return false;
  }
  library.Handle = handle;
  library.Path = name;
  return true;
}

bool FileExists(const std::string& name, std::string& error) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return !IsDirectory(info);
}

// F is deduced from the zxingc pointer, so the declarations in ZXingC.h must match the library's
// functions. A throw leaves the pointers bound so far set; LoadZXing clears them.
template <class F>
void Bind(TGstZXingLibrary& library, F& function, const char* name) {
  void* symbol = dlsym(library.Handle, name);
  if (symbol == nullptr)
    throw EGstZXingError(Format("%s has no %s; zxing-cpp 3.0 or later with its C API is needed",
                                library.Path.c_str(), name));
  function = reinterpret_cast<F>(symbol);
}

// Has to name the same functions as BindZXingSymbols: one left out would keep an address inside a
// library that has been closed.
void ClearBindings() {
  using namespace zxingc;
  ZXing_ImageView_new = nullptr;
  ZXing_ImageView_delete = nullptr;
  ZXing_ReaderOptions_new = nullptr;
  ZXing_ReaderOptions_delete = nullptr;
  ZXing_ReaderOptions_setTryHarder = nullptr;
  ZXing_ReaderOptions_setTryRotate = nullptr;
  ZXing_ReaderOptions_setTryInvert = nullptr;
  ZXing_ReaderOptions_setTryDownscale = nullptr;
  ZXing_ReaderOptions_setFormats = nullptr;
  ZXing_ReadBarcodes = nullptr;
  ZXing_Barcodes_size = nullptr;
  ZXing_Barcodes_at = nullptr;
  ZXing_Barcodes_delete = nullptr;
  ZXing_Barcode_text = nullptr;
  ZXing_Barcode_format = nullptr;
  ZXing_BarcodeFormatToString = nullptr;
  ZXing_BarcodeFormatsFromString = nullptr;
  ZXing_Barcode_position = nullptr;
  ZXing_LastErrorMsg = nullptr;
  ZXing_free = nullptr;
}

void BindZXingSymbols(TGstZXingLibrary& library) {
  using namespace zxingc;
#define FLUMARI_BIND(name) Bind(library, name, #name)
  FLUMARI_BIND(ZXing_ImageView_new);
  FLUMARI_BIND(ZXing_ImageView_delete);
  FLUMARI_BIND(ZXing_ReaderOptions_new);
  FLUMARI_BIND(ZXing_ReaderOptions_delete);
  FLUMARI_BIND(ZXing_ReaderOptions_setTryHarder);
  FLUMARI_BIND(ZXing_ReaderOptions_setTryRotate);
  FLUMARI_BIND(ZXing_ReaderOptions_setTryInvert);
  FLUMARI_BIND(ZXing_ReaderOptions_setTryDownscale);
  FLUMARI_BIND(ZXing_ReaderOptions_setFormats);
  FLUMARI_BIND(ZXing_ReadBarcodes);
  FLUMARI_BIND(ZXing_Barcodes_size);
  FLUMARI_BIND(ZXing_Barcodes_at);
  FLUMARI_BIND(ZXing_Barcodes_delete);
  FLUMARI_BIND(ZXing_Barcode_text);
  FLUMARI_BIND(ZXing_Barcode_format);
  FLUMARI_BIND(ZXing_BarcodeFormatToString);
  FLUMARI_BIND(ZXing_BarcodeFormatsFromString);
  FLUMARI_BIND(ZXing_Barcode_position);
  FLUMARI_BIND(ZXing_LastErrorMsg);
  FLUMARI_BIND(ZXing_free);
#undef FLUMARI_BIND

  // Before 3.0 the C interface passed formats as bit flags; only 3.0 has a format list.
  if (dlsym(library.Handle, "ZXing_BarcodeFormatsList") == nullptr) {
    // The version only serves the message; without a ZXing_Version function this wording stands.
    std::string version = "older than 3.0";
    if (auto versionFunction = reinterpret_cast<const char* (*)()>(dlsym(library.Handle, "ZXing_Version")))
      version = ZXingString(versionFunction());
    throw EGstZXingError(Format("%s is zxing-cpp %s, whose C API passes barcode formats differently; "
                                "zxing-cpp 3.0 or later is needed",
                                library.Path.c_str(), version.c_str()));
  }
}

}  // namespace

// Adds no reference. A holder calls AcquireZXingLibrary: with one decoder the count goes from 1 to
// 2, its release brings it back to 1, and the unit's end to 0.
TGstZXingLibrary* ZXingLibrary() {
  std::lock_guard<std::mutex> guard(InstanceLock);
  if (Instance == nullptr) {
    Instance = new TGstZXingLibrary();
    // Made again after the unit ended: only the decoder that asks holds it.
    if (Finalised) Instance->References = 0;
  }
  return Instance;
}

void AcquireZXingLibrary() { ++ZXingLibrary()->References; }

void ReleaseZXingLibrary() {
  TGstZXingLibrary* library = nullptr;
  {
    std::lock_guard<std::mutex> guard(InstanceLock);
    // The pointer is cleared under the same lock in which the count reaches zero, so a later
    // ZXingLibrary call makes a new object instead of returning the one being deleted.
    if (Instance == nullptr || --Instance->References > 0) return;
    library = Instance;
    Instance = nullptr;
  }
  delete library;
}

// Shares Lock with LoadZXing, so during a load it waits and never answers true for a handle whose
// functions are still being bound.
bool IsZXingLoaded() {
  TGstZXingLibrary* library = ZXingLibrary();
  std::lock_guard<std::mutex> guard(library->Lock);
  return library->Handle != nullptr;
}

std::string ZXingProgramDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink adds no terminating null and does not report truncation. A result that fills the
    // buffer may be cut short, so it is read again with twice the room, 8192 after 4096.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return "./";
    if (size_t(length) < buffer.size()) {
      const std::string program(buffer.data(), size_t(length));
      const size_t slash = program.rfind('/');
      return slash == std::string::npos ? "./" : program.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

void LoadZXing(const std::string& path) {
  TGstZXingLibrary& library = *ZXingLibrary();
  std::lock_guard<std::mutex> guard(library.Lock);
  // The first successful load stands: later calls return here whatever path they name.
  if (library.Handle != nullptr) return;

  std::string error;
  bool opened = false;
  if (!path.empty()) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      error = std::strerror(errno);
    } else if (!IsDirectory(info)) {
      // The absolute form contains a slash, so dlopen opens this very file; a bare name would go
      // through the loader's search.
      opened = TryLoadZXing(library, Absolute(path), error);
    } else {
      const std::string directory = WithDelimiter(Absolute(path));
      for (const char* name : LibraryNames) {
        const std::string candidate = directory + name;
        if (FileExists(candidate, error) && TryLoadZXing(library, candidate, error)) {
          opened = true;
          break;
        }
      }
    }
    if (!opened)
      throw EGstZXingError(Format("zxing-cpp could not be loaded from %s: %s", path.c_str(), error.c_str()));
  } else {
    const std::string programDirectory = ZXingProgramDirectory();
    // Goes directory by directory, so libZXing.so beside the program is taken before libZXing.so.4
    // in lib/.
    for (const std::string& directory : {programDirectory, programDirectory + "lib/"}) {
      for (const char* name : LibraryNames) {
        const std::string candidate = directory + name;
        if (FileExists(candidate, error) && TryLoadZXing(library, candidate, error)) {
          opened = true;
          break;
        }
      }
      if (opened) break;
    }
    for (const char* name : LibraryNames) {
      if (opened) break;
      opened = TryLoadZXing(library, name, error);
    }
    if (!opened)
      throw EGstZXingError(Format("zxing-cpp (%s) was found neither next to the program nor in the system",
                                  LibraryNames[0]));
  }

  try {
    BindZXingSymbols(library);
  } catch (...) {
    // A later load starts afresh, possibly from another place.
    dlclose(library.Handle);
    // A handle left set would make the next LoadZXing return early and IsZXingLoaded answer true.
    library.Handle = nullptr;
    library.Path.clear();
    ClearBindings();
    throw;
  }
}

std::string ZXingString(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

std::string ZXingLastError() {
  char* message = zxingc::ZXing_LastErrorMsg != nullptr ? zxingc::ZXing_LastErrorMsg() : nullptr;
  std::string text = ZXingString(message);
  if (message != nullptr) zxingc::ZXing_free(message);
  return text;
}

}  // namespace flumari
