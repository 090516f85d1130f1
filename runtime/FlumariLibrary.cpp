/*
 * Finds a set of GStreamer shared objects, opens them with dlopen, binds their functions into the
 * api pointers and initialises GStreamer for the whole process. Load drives the work under FLock:
 * a directory or the system loader is chosen, the modules are opened and bound in enum order, the
 * environment is prepared, and FLoaded is published last. A failure while finding, opening or
 * binding is rolled back by Unload, whereas a failed initialisation is remembered in FLoadError
 * and final. The state accessors take the same recursive lock, so Load's own steps can call them.
 * One shared instance, created once and reference counted, is handed out at the end.
 */
#include "runtime/FlumariLibrary.h"

#include <dlfcn.h>

#include <filesystem>
#include <initializer_list>
#include <mutex>

#include "runtime/FlumariLibraryFile.h"

namespace flumari {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModulePrefix = "lib";
constexpr const char* kModuleSuffix = ".so.0";
// Caps the length of the error text only; BindModuleSymbols still counts the symbols beyond it.
constexpr int kMaxNamedMissingSymbols = 10;

// The error_code overloads here and below answer false instead of throwing, so a path that cannot
// be examined counts as absent.
bool IsDirectory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Accepts any kind of entry, unlike IsExistingFile.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Relative paths are taken against the current directory; "." and ".." are resolved
// lexically, without following links.
std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  // Without a usable current directory the path is kept as given and only normalised.
  if (error) absolute = fs::path(path);
  return absolute.lexically_normal().string();
}

std::string WithTrailingSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

// dlerror clears its state when read, so it is called once and the result kept.
std::string LoaderErrorText() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

// The table is filled before any Load; binding and Unload both walk it to reach the api pointers.
TGstLibrary::TGstLibrary() { RegisterSymbols(FSymbols); }

// Opened libraries stay open until the process ends, and GStreamer is never deinitialised:
// objects of other threads may still reach into them.
TGstLibrary::~TGstLibrary() = default;

void TGstLibrary::Load(const std::string& path) {
  base::RecursiveGuard guard(FLock);
  if (Loaded()) {
    // The comparison is textual against the argument of the successful Load: after Load(""), any
    // non-empty path is refused, even one naming the directory that the search found.
    if (!path.empty() && path != FLoadedPath)
      throw EGstLibraryError("GStreamer is already loaded from another location: " + Directory());
    return;
  }
  if (!FLoadError.empty()) throw EGstLibraryError(FLoadError);

  // Comes before the first dlopen, because opening a library already runs its start-up code on
  // this thread.
  MaskFpuExceptions();
  try {
    FindLibrary(path);
    LoadModules();
  } catch (...) {
    // Leaves null handles and null api pointers, so a later Load, perhaps with another path,
    // starts from nothing.
    Unload();
    throw;
  }
  // A failure from here on leaves the modules open and bound; the next Load starts over.
  SetPluginEnvironment();
  // Must follow the environment set-up, since GStreamer reads its plugin and scanner variables
  // while initialising.
  InitGStreamer();
  LookUpInterfaceTypes();
  FLoadedPath = path;
  // Stored last, with release order: a thread that sees Loaded() answer true also sees the bound
  // pointers and finished initialisation.
  FLoaded.store(true, std::memory_order_release);
}

// An explicit path never falls back to the search; it succeeds or raises. Without one, the
// program's directories win over the system's libraries.
void TGstLibrary::FindLibrary(const std::string& path) {
  if (!path.empty()) {
    UseExplicitPath(path);
    return;
  }
  if (!SearchProgramDirectories()) {
    // An empty directory is what tells LoadModule to use bare file names.
    FDirectory.clear();
    FPrefix = kModulePrefix;
    FSource = glsSystemLoader;
  }
}

void TGstLibrary::UseExplicitPath(const std::string& path) {
  std::string candidate;
  if (IsDirectory(path)) {
    candidate = AbsolutePath(path);
  } else if (!IsExistingFile(path)) {
    throw EGstLibraryError("GStreamer library path does not exist: " + path);
  } else {
    // A file only points to its directory, whatever its own name: "/opt/gst/lib/some.file" gives
    // "/opt/gst/lib".
    candidate = fs::path(AbsolutePath(path)).parent_path().string();
  }
  if (!TryLibraryDirectory(candidate, glsExplicitPath))
    throw EGstLibraryError("GStreamer core library not found in the given path: " + path);
}

bool TGstLibrary::SearchProgramDirectories() {
  const std::string programDirectory = ProgramDirectory();
  if (programDirectory.empty()) return false;  // the system gave no executable path
  return TryLibraryDirectory(programDirectory, glsProgramDirectory) ||
         TryLibraryDirectory(programDirectory + "lib", glsProgramLibDirectory);
}

// The presence of the core library file decides. On false, FDirectory and FSource stay as they
// were, so the next candidate can be tried.
bool TGstLibrary::TryLibraryDirectory(std::string directory, TGstLibrarySource source) {
  directory = WithTrailingSlash(std::move(directory));
  // Set before the test, because ModuleFileName builds the name from FPrefix.
  FPrefix = kModulePrefix;
  if (!IsExistingFile(directory + ModuleFileName(glmGstreamer))) return false;
  FDirectory = directory;
  FSource = source;
  return true;
}

void TGstLibrary::LoadModules() {
  PreloadLibGcc();
  for (int index = glmGLib; index <= glmGstPbUtils; ++index) {
    const auto module = static_cast<TGstLibraryModule>(index);
    LoadModule(module);
    // Checked before the module's symbols are bound, so an old release is reported as too old and
    // not as a list of missing symbols.
    if (module == glmGstreamer) CheckVersion();
    // The handle is null only for an optional module that LoadModule skipped.
    if (FHandles[index]) BindModuleSymbols(module);
  }
}

// Thread exit and cancellation unwind through libgcc_s, which glibc opens on first use;
// opened up front and kept, so that a thread ending inside GStreamer never has to load it.
void TGstLibrary::PreloadLibGcc() {
  static std::atomic<bool> preloaded{false};
  if (preloaded.load(std::memory_order_acquire)) return;
  // A failure is not an error and is not remembered, so the next load tries again. The handle is
  // dropped on purpose: nothing can close the library.
  if (dlopen("libgcc_s.so.1", RTLD_NOW | RTLD_GLOBAL)) preloaded.store(true, std::memory_order_release);
}

void TGstLibrary::LoadModule(TGstLibraryModule module) {
  const bool optional = kGstLibraryModules[module].Optional;
  std::string file;
  if (!FDirectory.empty()) {
    file = FDirectory + ModuleFileName(module);
    if (!Exists(file)) {
      // Only absence excuses an optional module; one that is present but damaged or unloadable
      // still fails the load.
      if (optional) return;
      throw EGstLibraryError("GStreamer library file is missing: " + file);
    }
    // The loader maps a truncated shared object and then faults on the missing pages,
    // so a file that cannot hold what its own headers describe is refused first.
    const std::string defect = SharedObjectDefect(file);
    if (!defect.empty()) throw EGstLibraryError("Cannot load " + file + ": " + defect);
  } else {
    // Optional modules are opened only from a known directory, never through the system loader.
    if (optional) return;
    file = ModuleFileName(module);
  }
  // RTLD_LOCAL keeps the module's symbols out of the global scope; they are reached through dlsym
  // on this handle.
  void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) throw EGstLibraryError("Cannot load " + file + ": " + LoaderErrorText());
  FHandles[module] = handle;
}

void TGstLibrary::CheckVersion() {
  // Bound by hand, as BindModuleSymbols has not yet run for this module.
  void* entry = dlsym(FHandles[glmGstreamer], "gst_version");
  if (!entry)
    throw EGstLibraryError(ModuleFileName(glmGstreamer) +
                           ": required symbol is missing: gst_version");
  *reinterpret_cast<void**>(&api::gst_version) = entry;
  guint major = 0, minor = 0, micro = 0, nano = 0;
  api::gst_version(&major, &minor, &micro, &nano);
  FVersion = {static_cast<int>(major), static_cast<int>(minor), static_cast<int>(micro),
              static_cast<int>(nano)};
  // 1.16.0 passes, 1.14.5 is refused, and 2.0.0 passes because a higher major version decides
  // alone.
  if (!AtLeast(1, 16, 0))
    throw EGstLibraryError(Format("GStreamer %d.%d.%d is too old, version %d.%d or newer is required",
                                  FVersion[0], FVersion[1], FVersion[2], 1, 16));
}

// Walks the whole table before raising, so one error names the gaps together. An optional symbol
// that is not found leaves its pointer null, which callers must test. With 13 required symbols
// missing, the text lists ten names and ends with "(and 3 more)".
void TGstLibrary::BindModuleSymbols(TGstLibraryModule module) {
  void* handle = FHandles[module];
  std::string missing;
  int count = 0;
  for (const auto& item : FSymbols) {
    if (item->Module != module) continue;
    void* entry = dlsym(handle, item->Name.c_str());
    if (!entry && !item->AltName.empty()) entry = dlsym(handle, item->AltName.c_str());
    *item->Target = entry;
    if (!entry && item->Required) {
      ++count;
      if (count <= kMaxNamedMissingSymbols) missing += " " + item->Name;
    }
  }
  if (count > kMaxNamedMissingSymbols)
    missing += Format(" (and %d more)", count - kMaxNamedMissingSymbols);
  if (count > 0)
    throw EGstLibraryError(ModuleFileName(module) + ": required symbols are missing:" + missing);
}

// Points GStreamer at the plugins and helpers lying beside a private copy; system libraries keep
// the environment they have. Needs GLib bound, since it calls g_getenv.
void TGstLibrary::SetPluginEnvironment() {
  if (FSource != glsExplicitPath && FSource != glsProgramDirectory &&
      FSource != glsProgramLibDirectory)
    return;

  // The first existing candidate wins, so the order of names is the priority. With FDirectory
  // "/opt/gst/lib/", the name "../lib/gstreamer-1.0" becomes "/opt/gst/lib/gstreamer-1.0". An
  // empty result leaves the matching variable untouched.
  auto firstExisting = [this](std::initializer_list<const char*> names, bool directory) {
    for (const char* name : names) {
      const std::string candidate = AbsolutePath(FDirectory + name);
      if (directory ? IsDirectory(candidate) : IsExistingFile(candidate)) return candidate;
    }
    return std::string();
  };

  const std::string plugins = firstExisting(
      {"gstreamer-1.0", "lib/gstreamer-1.0", "../lib/gstreamer-1.0"}, true);
  if (!plugins.empty()) {
    FPluginDirectory = plugins;
    SetEnvironmentVariable("GST_PLUGIN_SYSTEM_PATH_1_0", plugins);
  }

  const std::string scanner = firstExisting(
      {"gst-plugin-scanner", "gstreamer-1.0/gst-plugin-scanner",
       "libexec/gstreamer-1.0/gst-plugin-scanner", "../libexec/gstreamer-1.0/gst-plugin-scanner"},
      false);
  if (!scanner.empty()) {
    FScannerPath = scanner;
    SetEnvironmentVariable("GST_PLUGIN_SCANNER_1_0", scanner);
    SetEnvironmentVariable("GST_PLUGIN_SCANNER", scanner);
  }

  const std::string gioModules = firstExisting(
      {"gio/modules", "lib/gio/modules", "../lib/gio/modules", "../gio/modules"}, true);
  if (!gioModules.empty()) SetEnvironmentVariable("GIO_MODULE_DIR", gioModules);

  // Drops the trailing slash; the directory cannot be empty here, as the system loader case has
  // returned.
  std::string libraryPath = FDirectory.substr(0, FDirectory.size() - 1);
  const char* oldLibraryPath = api::g_getenv("LD_LIBRARY_PATH");
  // The private directory goes in front: "/opt/gst/lib" and an old value "/usr/x" give
  // "/opt/gst/lib:/usr/x". The dynamic loader reads this variable at program start, so it serves
  // child processes such as the plugin scanner.
  if (oldLibraryPath && *oldLibraryPath) libraryPath += std::string(":") + oldLibraryPath;
  SetEnvironmentVariable("LD_LIBRARY_PATH", libraryPath);
}

void TGstLibrary::InitGStreamer() {
  GError* error = nullptr;
  if (api::gst_init_check(nullptr, nullptr, &error)) return;
  // A non-empty FLoadError makes every later Load raise this same text without trying again.
  FLoadError = "gst_init failed";
  if (error) {
    // The message is copied before the GError that owns it is freed.
    FLoadError += ": " + FromUtf8(error->message);
    api::g_error_free(error);
  }
  throw EGstLibraryError(FLoadError);
}

// GStreamer 1.22 registers the video-overlay interface type on its first lookup without a
// guard: threads that ask at once register it twice, and the lookup answers 0 for the rest
// of the process. Every interface type the package asks for is looked up here, once, under
// the load lock, before any engine can.
void TGstLibrary::LookUpInterfaceTypes() {
  api::gst_video_overlay_get_type();
  api::gst_stream_volume_get_type();
}

void TGstLibrary::Unload() {
  // Closes in the reverse of the opening order.
  for (int index = glmGstPbUtils; index >= glmGLib; --index) {
    if (FHandles[index]) dlclose(FHandles[index]);
    FHandles[index] = nullptr;
  }
  // The pointers would otherwise still lead into libraries that may just have been unmapped.
  for (const auto& item : FSymbols) *item->Target = nullptr;
  FDirectory.clear();
  FPrefix.clear();
  FSource = glsNone;
  FVersion = {0, 0, 0, 0};
}

// Returns a copy made under the lock. A call from another thread during Load waits until Load
// ends.
std::string TGstLibrary::Directory() const {
  base::RecursiveGuard guard(FLock);
  return FDirectory;
}

TGstLibrarySource TGstLibrary::Source() const {
  base::RecursiveGuard guard(FLock);
  return FSource;
}

std::string TGstLibrary::PluginDirectory() const {
  base::RecursiveGuard guard(FLock);
  return FPluginDirectory;
}

std::string TGstLibrary::ScannerPath() const {
  base::RecursiveGuard guard(FLock);
  return FScannerPath;
}

std::string TGstLibrary::VersionString() const {
  base::RecursiveGuard guard(FLock);
  return Format("%d.%d.%d.%d", FVersion[0], FVersion[1], FVersion[2], FVersion[3]);
}

// The first differing part decides: for version 1.22.3, AtLeast(1, 20, 5) is true by 22 > 20 and
// micro is not compared. Before a version is read the parts are 0, so AtLeast(1, 16, 0) is false.
bool TGstLibrary::AtLeast(int major, int minor, int micro) const {
  base::RecursiveGuard guard(FLock);
  if (FVersion[0] != major) return FVersion[0] > major;
  if (FVersion[1] != minor) return FVersion[1] > minor;
  return FVersion[2] >= micro;
}

std::string TGstLibrary::ModuleName(TGstLibraryModule module) {
  return kGstLibraryModules[module].BaseName;
}

// Depends on FPrefix, which the search sets; before that the name lacks its "lib".
std::string TGstLibrary::ModuleFileName(TGstLibraryModule module) const {
  base::RecursiveGuard guard(FLock);
  return FPrefix + kGstLibraryModules[module].BaseName + kModuleSuffix;
}

bool TGstLibrary::ModuleOpen(TGstLibraryModule module) const {
  base::RecursiveGuard guard(FLock);
  return FHandles[module] != nullptr;
}

// The process-wide instance and its reference count.
namespace {

std::atomic<TGstLibrary*> gInstance{nullptr};
std::atomic<int> gReferences{0};
std::once_flag gCreateOnce;

void CreateInstanceOnce() {
  // The flag stays spent after the last release, so the instance is never created again and
  // GstLibrary then answers null.
  std::call_once(gCreateOnce, [] {
    gInstance.store(new TGstLibrary(), std::memory_order_release);
    gReferences.store(1, std::memory_order_release);
  });
}

// Program start-up creates the instance with one reference.
struct TStartupInstance {
  TStartupInstance() { CreateInstanceOnce(); }
} gStartupInstance;

}  // namespace

TGstLibrary* GstLibrary() {
  CreateInstanceOnce();  // in case another unit's start-up code runs first
  return gInstance.load(std::memory_order_acquire);
}

void AcquireGstLibrary() {
  CreateInstanceOnce();
  gReferences.fetch_add(1, std::memory_order_acq_rel);
}

void ReleaseGstLibrary() {
  CreateInstanceOnce();
  // fetch_sub returns the count before the subtraction: with two references the first release sees
  // 2 and the second sees 1, and only that one deletes.
  if (gReferences.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete gInstance.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace flumari
