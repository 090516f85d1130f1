// Loading GStreamer from every kind of place, and every way a load fails. A process loads
// GStreamer once, so each case runs the probe program in a fresh process: from the build
// directory (system loader) or copied into a scratch program directory, beside symbolic
// links to the system's own library files.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "ChildProcess.h"

namespace flumari::test {
namespace {

namespace fs = std::filesystem;

// Lay puts these into every layout, except for a file named by Omit.
const char* const kRequiredModules[] = {"libglib-2.0.so.0",     "libgobject-2.0.so.0",
                                        "libgstreamer-1.0.so.0", "libgstvideo-1.0.so.0",
                                        "libgstaudio-1.0.so.0",  "libgstapp-1.0.so.0",
                                        "libgstpbutils-1.0.so.0"};
// A load succeeds without these: the report then leaves them out of its modules= line, while
// bound= stays at 419.
const char* const kOptionalModules[] = {"libgmodule-2.0.so.0", "libgstbase-1.0.so.0",
                                        "liborc-0.4.so.0", "libgsttag-1.0.so.0"};
const char* const kPlugins[] = {"libgstcoreelements.so", "libgstvideotestsrc.so"};
const char* const kCore = "libgstreamer-1.0.so.0";

// The directory of the system's GStreamer, as the system's loader finds it.
std::string SystemLibraryDirectory() {
  // Looked up once, on first use. RTLD_DI_ORIGIN gives the directory of the file the loader
  // picked, so links made from it lead to the GStreamer this process finds by bare name. An empty
  // result means the lookup failed, and the test stops on it before laying out files.
  static const std::string directory = [] {
    void* handle = dlopen(kCore, RTLD_LAZY | RTLD_LOCAL);
    char origin[4096] = {};
    if (!handle || dlinfo(handle, RTLD_DI_ORIGIN, origin) != 0) return std::string();
    return std::string(origin);
  }();
  return directory;
}

// Selects what is written under the core library's name: a link to the system's file, a link to
// one of four specially built libraries, a cut-off copy, or a text file. The other modules stay
// links to the system's files, so a failure comes from the core alone.
enum class Core { Real, Sparse, Fallback, Old, InitFails, Truncated, Foreign };

// A private copy of GStreamer laid out under the scratch directory.
struct Layout {
  std::string Modules = "p";  // where the library files go
  bool Optional = true;       // the four optional modules too
  std::string Omit;           // one required file left out
  Core CoreFile = Core::Real;
  // These three are relative to the scratch root, as Modules is; Lay makes nothing for one that is
  // empty.
  std::string Plugins;     // a plug-in directory with two plug-ins
  std::string Scanner;     // the plug-in scanner
  std::string GioModules;  // an empty GIO module directory
};

// An existing link makes create_symlink throw, so two layouts of one case need different
// directories. A target that does not exist is not noticed here: the link dangles and the trouble
// shows only when the probe uses it.
void Link(const std::string& target, const std::string& link) {
  fs::create_directories(fs::path(link).parent_path());
  fs::create_symlink(target, link);
}

void WriteCore(Core kind, const std::string& file) {
  const std::string real = SystemLibraryDirectory() + "/" + kCore;
  switch (kind) {
    case Core::Real: Link(real, file); break;
    case Core::Sparse: Link(FLUMARI_STANDIN_SPARSE, file); break;
    // Has the older name that can serve for gst_element_request_pad_simple. The sparse library
    // reports 10 names and 250 more, 260 in all; this one reports 10 and 249, so 259, and
    // gst_element_remove_pad moves up into tenth place.
    case Core::Fallback: Link(FLUMARI_STANDIN_FALLBACK, file); break;
    case Core::Old: Link(FLUMARI_STANDIN_OLD, file); break;
    // A failed gst_init is final for the process: the case loads three times, the last time with
    // an empty path, and expects the same message each time. After an absent file or a truncated
    // core, by contrast, the next load of a whole copy succeeds.
    case Core::InitFails: Link(FLUMARI_STANDIN_INIT_FAILS, file); break;
    case Core::Truncated: {
      // The headers are whole; the segments they describe are cut off.
      std::ifstream in(real, std::ios::binary);
      // Touching a mapped page beyond the end of its file raises SIGBUS, so this case needs the
      // short file to be refused with a message before its segments are used. Writing gcount()
      // bytes keeps a file under 64 KiB from being padded with zeros.
      std::string head(65536, '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      std::ofstream(file, std::ios::binary).write(head.data(), in.gcount());
      break;
    }
    case Core::Foreign: std::ofstream(file) << "This is no shared library.\n"; break;
  }
}

void Lay(const ScratchDirectory& root, const Layout& layout) {
  const std::string system = SystemLibraryDirectory();
  const std::string modules = root / layout.Modules;
  // Needed before WriteCore: Link makes parent directories itself, but the truncated and foreign
  // files are written with ofstream, which does not.
  fs::create_directories(modules);
  for (const char* file : kRequiredModules) {
    if (layout.Omit == file) continue;
    if (std::string(file) == kCore)
      WriteCore(layout.CoreFile, modules + "/" + file);
    else
      Link(system + "/" + file, modules + "/" + file);
  }
  if (layout.Optional)
    for (const char* file : kOptionalModules) Link(system + "/" + file, modules + "/" + file);
  if (!layout.Plugins.empty())
    for (const char* plugin : kPlugins)
      Link(system + "/gstreamer-1.0/" + plugin, root / layout.Plugins + "/" + plugin);
  // The scanner is looked for in a subdirectory of the system's library directory; where a system
  // keeps it elsewhere, this link dangles.
  if (!layout.Scanner.empty())
    Link(system + "/gstreamer1.0/gstreamer-1.0/gst-plugin-scanner", root / layout.Scanner);
  // The directory stays empty, because the cases only check that GIO_MODULE_DIR is set to it.
  if (!layout.GioModules.empty()) fs::create_directories(root / layout.GioModules);
}

// Turns "load={root}/p" into "load=/tmp/a/p" for the root /tmp/a; 6 is the length of "{root}". The
// search starts again from the beginning after each replacement, so a root that itself contained
// "{root}" would loop forever.
std::string Expand(std::string text, const std::string& root) {
  for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

struct LoadCase {
  const char* Name;
  std::vector<Layout> Layouts;
  const char* ProgramDirectory;  // where the probe runs from; nullptr = the build directory
  // Passed as arguments to a single probe process and carried out in order, so a later step sees
  // what an earlier load left behind.
  std::vector<std::string> Steps;
  std::map<std::string, std::optional<std::string>> Environment;
  std::vector<std::string> Expected;  // lines in this order; a trailing "*" matches a prefix
  // Last and with a default, so that rows which do not depend on the working directory can leave
  // it out.
  const char* WorkingDirectory = nullptr;
};

// Test listings show the case's name, not its bytes.
void PrintTo(const LoadCase& test, std::ostream* out) { *out << test.Name; }

// Compared as one whole line, so the order of the names and the single spaces count.
const std::string kAllModules =
    "modules=glib-2.0 gmodule-2.0 gobject-2.0 gstreamer-1.0 gstbase-1.0 orc-0.4 gsttag-1.0 "
    "gstvideo-1.0 gstaudio-1.0 gstapp-1.0 gstpbutils-1.0";
// Expected where the optional files are left out, and also from the system loader, although the
// system may have those libraries.
const std::string kRequiredModuleNames =
    "modules=glib-2.0 gobject-2.0 gstreamer-1.0 gstvideo-1.0 gstaudio-1.0 gstapp-1.0 "
    "gstpbutils-1.0";
// Modules, Optional and CoreFile keep their defaults, so this puts eleven library files into "p".
const Layout kFullCopy{.Plugins = "p/gstreamer-1.0", .Scanner = "p/gst-plugin-scanner",
                       .GioModules = "p/gio/modules"};
// The test removes these variables from the child's environment first, so a value in the report
// could only have been set by the load.
const std::vector<std::string> kNothingSet = {
    "env GST_PLUGIN_SYSTEM_PATH_1_0=<unset>", "env GST_PLUGIN_SCANNER_1_0=<unset>",
    "env GST_PLUGIN_SCANNER=<unset>", "env GIO_MODULE_DIR=<unset>"};

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Objects at file scope are initialised in the order they are defined, so the strings, kFullCopy
// and kNothingSet must stay above this table. The rows also fix how LD_LIBRARY_PATH is built: "/x"
// becomes "{root}/p:/x", while an unset or empty value gives "{root}/p" with no colon, since the
// loader reads an empty entry as the current directory.
const LoadCase kLoadCases[] = {
    {"SystemLoaderOpensRequiredModulesByBareName", {}, nullptr, {"load=", "report"},
     {{"LD_LIBRARY_PATH", "/x"}},
     Join({"load: ok", "loaded=1", "source=system loader", "directory=", kRequiredModuleNames,
           "bound=419"},
          {"env GST_PLUGIN_SYSTEM_PATH_1_0=<unset>", "env GST_PLUGIN_SCANNER_1_0=<unset>",
           "env GST_PLUGIN_SCANNER=<unset>", "env GIO_MODULE_DIR=<unset>",
           "env LD_LIBRARY_PATH=/x"})},
    {"ExplicitDirectoryIsAPrivateCopy", {kFullCopy}, nullptr,
     {"load={root}/p", "element=videotestsrc", "element=audiotestsrc", "report"},
     {{"LD_LIBRARY_PATH", "/x"}},
     // Only the private plug-in directory is scanned: it holds videotestsrc, not audiotestsrc.
     {"load: ok", "element videotestsrc: made", "element audiotestsrc: missing", "source=explicit path", "directory={root}/p/", "plugins={root}/p/gstreamer-1.0",
      "scanner={root}/p/gst-plugin-scanner", kAllModules, "bound=419",
      "env GST_PLUGIN_SYSTEM_PATH_1_0={root}/p/gstreamer-1.0",
      "env GST_PLUGIN_SCANNER_1_0={root}/p/gst-plugin-scanner",
      "env GST_PLUGIN_SCANNER={root}/p/gst-plugin-scanner", "env GIO_MODULE_DIR={root}/p/gio/modules",
      "env LD_LIBRARY_PATH={root}/p:/x"}},
    {"ExplicitFileNamesItsDirectory", {kFullCopy}, nullptr,
     {"load={root}/p/libgstreamer-1.0.so.0", "report"}, {{"LD_LIBRARY_PATH", std::nullopt}},
     {"load: ok", "source=explicit path", "directory={root}/p/", "env LD_LIBRARY_PATH={root}/p"}},
    {"RelativeExplicitPathIsResolvedLexically", {kFullCopy, Layout{.Modules = "x", .Optional = false}},
     nullptr, {"load=x/../p/./", "report"}, {}, {"load: ok", "directory={root}/p/"}, "{root}"},
    {"ProgramDirectory",
     {Layout{.Plugins = "p/lib/gstreamer-1.0", .Scanner = "p/libexec/gstreamer-1.0/gst-plugin-scanner",
             .GioModules = "p/lib/gio/modules"}},
     "p", {"load=", "report"}, {{"LD_LIBRARY_PATH", ""}},
     {"load: ok", "source=program directory", "directory={root}/p/",
      "plugins={root}/p/lib/gstreamer-1.0", "scanner={root}/p/libexec/gstreamer-1.0/gst-plugin-scanner",
      "env GIO_MODULE_DIR={root}/p/lib/gio/modules", "env LD_LIBRARY_PATH={root}/p"}},
    {"LibSubdirectoryWithoutOptionalModules",
     {Layout{.Modules = "p/lib", .Optional = false, .Plugins = "p/lib/gstreamer-1.0",
             .Scanner = "p/libexec/gstreamer-1.0/gst-plugin-scanner", .GioModules = "p/gio/modules"}},
     "p", {"load=", "report"}, {},
     {"load: ok", "source=lib subdirectory of the program", "directory={root}/p/lib/",
      "plugins={root}/p/lib/gstreamer-1.0", "scanner={root}/p/libexec/gstreamer-1.0/gst-plugin-scanner",
      kRequiredModuleNames, "bound=419", "env GIO_MODULE_DIR={root}/p/gio/modules"}},
    {"ProgramDirectoryWithoutCoreFallsBackToSystemLoader", {Layout{.Modules = "p/other"}}, "p",
     {"load=", "report"}, {}, Join({"load: ok", "source=system loader", kRequiredModuleNames}, kNothingSet)},
    {"MissingRequiredFileUnbindsAndAllowsAnotherTry",
     {Layout{.Modules = "bad", .Omit = "libgstaudio-1.0.so.0"}, kFullCopy}, nullptr,
     {"load={root}/bad", "report", "load={root}/p"}, {},
     {"load: GStreamer library file is missing: {root}/bad/libgstaudio-1.0.so.0", "loaded=0",
      "source=none", "directory=", "modules=", "bound=0", "load: ok"}},
    {"PathDoesNotExist", {}, nullptr, {"load={root}/nothing"}, {},
     {"load: GStreamer library path does not exist: {root}/nothing"}},
    {"DirectoryWithoutCore", {Layout{.Modules = "e/other"}}, nullptr, {"load={root}/e"}, {},
     {"load: GStreamer core library not found in the given path: {root}/e"}},
    {"MissingSymbolsNameTenAndCountTheRest", {Layout{.CoreFile = Core::Sparse}}, nullptr,
     {"load={root}/p", "report"}, {},
     {"load: libgstreamer-1.0.so.0: required symbols are missing: gst_deinit "
      "gst_object_get_path_string gst_bin_new gst_bin_iterate_recurse gst_element_set_bus "
      "gst_element_request_pad_simple gst_element_release_request_pad gst_element_get_static_pad "
      "gst_element_iterate_src_pads gst_element_add_pad (and 250 more)",
      "loaded=0", "modules=", "bound=0"}},
    {"FallbackNameSatisfiesTheRequestPadFunction", {Layout{.CoreFile = Core::Fallback}}, nullptr,
     {"load={root}/p"}, {},
     {"load: libgstreamer-1.0.so.0: required symbols are missing: gst_deinit "
      "gst_object_get_path_string gst_bin_new gst_bin_iterate_recurse gst_element_set_bus "
      "gst_element_release_request_pad gst_element_get_static_pad gst_element_iterate_src_pads "
      "gst_element_add_pad gst_element_remove_pad (and 249 more)"}},
    {"TooOldVersion", {Layout{.CoreFile = Core::Old}}, nullptr, {"load={root}/p", "report"}, {},
     {"load: GStreamer 1.14.5 is too old, version 1.16 or newer is required", "bound=0"}},
    {"TruncatedLibraryIsRefusedWithoutCrash",
     {Layout{.Modules = "t", .CoreFile = Core::Truncated}, kFullCopy}, nullptr,
     {"load={root}/t", "load={root}/p"}, {},
     {"load: Cannot load {root}/t/libgstreamer-1.0.so.0: the file is truncated*", "load: ok"}},
    {"ForeignFileIsRefused", {Layout{.CoreFile = Core::Foreign}}, nullptr, {"load={root}/p"}, {},
     {"load: Cannot load {root}/p/libgstreamer-1.0.so.0: *"}},
    {"FailedInitialisationIsRemembered", {Layout{.CoreFile = Core::InitFails}}, nullptr,
     {"load={root}/p", "load={root}/p", "load=", "report"}, {},
     {"load: gst_init failed: stand-in refuses to initialise",
      "load: gst_init failed: stand-in refuses to initialise",
      "load: gst_init failed: stand-in refuses to initialise", "loaded=0"}},
    {"AlreadyLoadedFromAnotherLocation", {kFullCopy}, nullptr,
     {"load={root}/p", "load={root}/p/", "load=", "load={root}/p"}, {},
     {"load: ok", "load: GStreamer is already loaded from another location: {root}/p/", "load: ok",
      "load: ok"}},
    {"LoadMasksFloatingPointExceptions", {}, nullptr, {"unmask-fpu", "fpu", "load=", "fpu"}, {},
     {"fpu-masked=0", "load: ok", "fpu-masked=1", "one-by-zero=inf"}},
};

class LibraryLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(LibraryLoad, Case) {
  const LoadCase& test = GetParam();
  ASSERT_FALSE(SystemLibraryDirectory().empty());
  ScratchDirectory root;
  for (const Layout& layout : test.Layouts) Lay(root, layout);

  std::string program = FLUMARI_RUNTIME_PROBE;
  if (test.ProgramDirectory) {
    // Copied rather than linked: Linux resolves symbolic links in /proc/self/exe, so a linked
    // probe would still appear to run from the build directory.
    program = root / test.ProgramDirectory + "/flumari_runtime_probe";
    fs::create_directories(fs::path(program).parent_path());
    fs::copy_file(FLUMARI_RUNTIME_PROBE, program);
  }
  std::vector<std::string> steps;
  for (const std::string& step : test.Steps) steps.push_back(Expand(step, root.Path()));
  // The child starts without any plug-in setting of ours, and keeps a registry of its own
  // unless it uses the system's GStreamer.
  std::map<std::string, std::optional<std::string>> environment = {
      {"GST_PLUGIN_SYSTEM_PATH_1_0", std::nullopt}, {"GST_PLUGIN_SYSTEM_PATH", std::nullopt},
      {"GST_PLUGIN_PATH_1_0", std::nullopt},        {"GST_PLUGIN_PATH", std::nullopt},
      {"GST_PLUGIN_SCANNER_1_0", std::nullopt},     {"GST_PLUGIN_SCANNER", std::nullopt},
      {"GIO_MODULE_DIR", std::nullopt}};
  // GStreamer caches the plug-ins it finds in a registry file; without one of its own, a private
  // copy would write its two plug-ins into the user's cache.
  if (!test.Layouts.empty()) environment["GST_REGISTRY_1_0"] = root / "registry.bin";
  // Applied last, so a case can override any default above. Values are taken as written: {root} is
  // replaced in steps, expected lines and the working directory, but not here.
  for (const auto& [name, value] : test.Environment) environment[name] = value;

  const ChildResult result = RunChild(
      program, steps, environment,
      test.WorkingDirectory ? Expand(test.WorkingDirectory, root.Path()) : std::string());
  ASSERT_TRUE(result.Exited) << "the probe was killed by signal " << result.Status << "\n"
                             << result.Output;
  // A refused load is no failure of the probe, which prints the reason on a "load: " line and
  // still exits with 0. Another status means that the probe itself failed or, with 126 or 127, did
  // not start.
  ASSERT_EQ(result.Status, 0) << result.Output;

  std::vector<std::string> lines;
  std::istringstream output(result.Output);
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  // Index of the first output line not yet used. It only moves forward, so unlisted lines are
  // skipped, a line in the wrong order counts as absent, and a text expected three times must be
  // printed three times.
  size_t next = 0;
  for (const std::string& pattern : test.Expected) {
    const std::string expected = Expand(pattern, root.Path());
    // A pattern such as "the file is truncated*" needs at least one more character after the
    // prefix, so a message that breaks off before its details does not match.
    const bool prefix = !expected.empty() && expected.back() == '*';
    const std::string wanted = prefix ? expected.substr(0, expected.size() - 1) : expected;
    while (next < lines.size() &&
           !(prefix ? lines[next].rfind(wanted, 0) == 0 && lines[next].size() > wanted.size()
                    : lines[next] == wanted))
      ++next;
    ASSERT_LT(next, lines.size()) << "missing, in this order: " << expected << "\noutput:\n"
                                  << result.Output;
    // Steps past the matched line, so that it cannot satisfy the next pattern too.
    ++next;
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, which binds the Name of each new row.
INSTANTIATE_TEST_SUITE_P(Cases, LibraryLoad, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace flumari::test
