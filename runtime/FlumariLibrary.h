// The process-wide GStreamer library: found, opened, version-checked, bound and initialised
// once per process; and the text, property and process helpers used around it.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "base/FlumariError.h"
#include "base/FpuState.h"
#include "base/Sync.h"
#include "runtime/FlumariApi.h"
#include "runtime/FlumariLibraryModule.h"

namespace flumari {

// Every failure of finding, loading, binding, checking or initialising GStreamer.
FLUMARI_DECLARE_ERROR(EGstLibraryError, EGstError);

// Where the libraries were found.
enum TGstLibrarySource : int {
  glsNone,
  glsExplicitPath,         // the directory that the application named
  glsProgramDirectory,     // the running program's own directory
  glsProgramLibDirectory,  // the "lib" subdirectory of the program's directory
  glsSystemLoader,         // bare file names, resolved by the system's dynamic loader
};

class TGstLibrary {
 public:
  TGstLibrary();
  ~TGstLibrary();
  TGstLibrary(const TGstLibrary&) = delete;
  TGstLibrary& operator=(const TGstLibrary&) = delete;

  // Loads once per process; `path` names a directory or a file in it, empty = search.
  // A later call with another non-empty path fails; an empty path is always accepted.
  // Raises EGstLibraryError.
  void Load(const std::string& path);

  // True once GStreamer is loaded, bound and initialised; safe to read without the lock.
  bool Loaded() const { return FLoaded.load(std::memory_order_acquire); }

  std::string Directory() const;  // with a trailing "/"; empty for the system loader
  TGstLibrarySource Source() const;
  std::string PluginDirectory() const;  // private copy only
  std::string ScannerPath() const;      // private copy only
  std::string VersionString() const;    // "major.minor.micro.nano"
  bool AtLeast(int major, int minor, int micro) const;
  static std::string ModuleName(TGstLibraryModule module);
  std::string ModuleFileName(TGstLibraryModule module) const;
  bool ModuleOpen(TGstLibraryModule module) const;
  const TGstSymbolList& Symbols() const { return FSymbols; }

 private:
  void FindLibrary(const std::string& path);
  void UseExplicitPath(const std::string& path);
  bool SearchProgramDirectories();
  bool TryLibraryDirectory(std::string directory, TGstLibrarySource source);
  void LoadModules();
  static void PreloadLibGcc();
  void LoadModule(TGstLibraryModule module);
  void CheckVersion();
  void BindModuleSymbols(TGstLibraryModule module);
  void SetPluginEnvironment();
  void InitGStreamer();
  void LookUpInterfaceTypes();
  void Unload();

  mutable base::RecursiveLock FLock;  // held for the whole of Load
  TGstSymbolList FSymbols;
  std::array<void*, kGstLibraryModuleCount> FHandles{};
  std::atomic<bool> FLoaded{false};
  std::string FLoadError;   // a failed initialisation; raised again by every later Load
  std::string FLoadedPath;  // the path argument of the successful Load, unchanged
  std::string FDirectory;
  std::string FPrefix;
  TGstLibrarySource FSource = glsNone;
  std::string FPluginDirectory;
  std::string FScannerPath;
  std::array<int, 4> FVersion{};  // major, minor, micro, nano
};

// The process-wide instance, created at start-up with one reference (no reference taken).
// Null once the last reference was released.
TGstLibrary* GstLibrary();
void AcquireGstLibrary();
// Frees the instance when the count reaches 0; opened libraries stay open.
void ReleaseGstLibrary();

// The same characters as UTF-8, for GLib and GStreamer; the package's texts are UTF-8
// already, so this is a copy.
std::string ToUtf8(const std::string& text);
// The bytes of a C string taken as UTF-8 without conversion; null gives "".
std::string FromUtf8(const char* text);

// Sets a GObject property from text: strings exactly as given, every other type parsed by
// GStreamer. A property the object lacks, or a text that cannot be converted, is ignored.
// Never raises.
void SetObjectProperty(void* object, const std::string& name, const std::string& value);

// Masks all six floating-point exceptions on the calling thread (x87 and SSE).
inline void MaskFpuExceptions() { base::MaskFpuExceptions(); }

// The directory of the running executable, absolute, ending with "/".
std::string ProgramDirectory();

// g_setenv with overwrite; raises "Cannot set environment variable " + name on failure.
void SetEnvironmentVariable(const std::string& name, const std::string& value);

// The display text of a library source ("none", "explicit path", ...).
std::string GstLibrarySourceText(TGstLibrarySource source);

}  // namespace flumari
