// A child program for the load tests: a process loads GStreamer once, so every case that
// needs a fresh process runs this program with a list of steps and reads what it prints.
//
//   load=PATH     TGstLibrary::Load(PATH) (PATH may be empty); prints "load: ok" or
//                 "load: <message>"
//   report        the library's state, the open modules, the bound functions and the
//                 plug-in environment, one "key=value" a line
//   element=NAME  whether an element of the factory NAME can be made: "element NAME: made"
//                 or "element NAME: missing"
//   unmask-fpu    unmasks the division-by-zero trap of both floating-point units
//   fpu           whether all six exceptions are masked, and when they are, what 1/0 gives
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/FpuState.h"
#include "runtime/FlumariLibrary.h"

using namespace flumari;

namespace {

void PrintEnvironment(const char* name) {
  const char* value = std::getenv(name);
  std::printf("env %s=%s\n", name, value ? value : "<unset>");
}

void Report() {
  TGstLibrary& library = *GstLibrary();
  std::printf("loaded=%d\n", library.Loaded() ? 1 : 0);
  std::printf("source=%s\n", GstLibrarySourceText(library.Source()).c_str());
  std::printf("directory=%s\n", library.Directory().c_str());
  std::printf("plugins=%s\n", library.PluginDirectory().c_str());
  std::printf("scanner=%s\n", library.ScannerPath().c_str());
  std::string modules;
  for (int module = 0; module < kGstLibraryModuleCount; ++module)
    if (library.ModuleOpen(static_cast<TGstLibraryModule>(module)))
      modules += (modules.empty() ? "" : " ") + TGstLibrary::ModuleName(static_cast<TGstLibraryModule>(module));
  std::printf("modules=%s\n", modules.c_str());
  int bound = 0;
  for (const auto& item : library.Symbols())
    if (*item->Target) ++bound;
  std::printf("bound=%d\n", bound);
  for (const char* name : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER_1_0", "GST_PLUGIN_SCANNER",
                           "GIO_MODULE_DIR", "LD_LIBRARY_PATH"})
    PrintEnvironment(name);
}

void UnmaskDivisionByZero() {
  base::FpuState state = base::SaveFpuState();
  state.X87Control &= static_cast<uint16_t>(~0x04);  // ZM
  state.Mxcsr &= ~0x0200u;                           // ZM
  base::RestoreFpuState(state);
}

void ReportFpu() {
  const base::FpuState state = base::SaveFpuState();
  const bool masked = (state.X87Control & 0x3F) == 0x3F && (state.Mxcsr & 0x1F80) == 0x1F80;
  std::printf("fpu-masked=%d\n", masked ? 1 : 0);
  if (!masked) return;  // the division below would trap
  volatile double zero = 0.0;
  const double quotient = 1.0 / zero;
  std::printf("one-by-zero=%s\n", std::isinf(quotient) ? "inf" : "finite");
}

}  // namespace

int main(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    const std::string step = argv[index];
    if (step.rfind("load=", 0) == 0) {
      try {
        GstLibrary()->Load(step.substr(5));
        std::printf("load: ok\n");
      } catch (const EGstLibraryError& error) {
        std::printf("load: %s\n", error.what());
      }
    } else if (step.rfind("element=", 0) == 0) {
      const std::string factory = step.substr(8);
      GstElement* element = api::gst_element_factory_make(factory.c_str(), nullptr);
      std::printf("element %s: %s\n", factory.c_str(), element ? "made" : "missing");
      if (element) api::gst_object_unref(api::gst_object_ref_sink(element));
    } else if (step == "report") {
      Report();
    } else if (step == "unmask-fpu") {
      UnmaskDivisionByZero();
    } else if (step == "fpu") {
      ReportFpu();
    } else {
      std::fprintf(stderr, "unknown step: %s\n", step.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  ReleaseGstLibrary();
  return 0;
}
