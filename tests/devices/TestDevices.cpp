#include "tests/devices/TestDevices.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "runtime/FlumariGstRef.h"

namespace flumari::test {
namespace {

std::string DeviceFile() { return "/tmp/flumari-test-devices-" + std::to_string(getpid()) + ".txt"; }

}  // namespace

std::string PulseSocketPath() { return "/tmp/flumari-test-pulse-" + std::to_string(getpid()) + ".sock"; }

namespace {

// Before anything loads GStreamer: the provider's plug-in and a registry of the tests' own,
// so the user's registry cache is not rewritten with a plug-in that only the tests have.
struct Environment {
  Environment() {
    std::string path = FLUMARI_DEVICE_PLUGIN_DIR;
    if (const char* old = getenv("GST_PLUGIN_PATH"); old != nullptr && *old != '\0') path += std::string(":") + old;
    setenv("GST_PLUGIN_PATH", path.c_str(), 1);
    setenv("GST_REGISTRY", FLUMARI_DEVICE_REGISTRY, 1);
    setenv("FLUMARI_TEST_DEVICES_FILE", DeviceFile().c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + PulseSocketPath()).c_str(), 1);
    unlink(DeviceFile().c_str());
  }
  ~Environment() { unlink(DeviceFile().c_str()); }
};
const Environment environment;

}  // namespace

void SetTestDevices(const std::vector<std::string>& lines) {
  // Written beside and renamed, so a probe on another thread never reads half a file.
  const std::string file = DeviceFile();
  const std::string partial = file + ".new";
  FILE* out = fopen(partial.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("Cannot write " + partial);
  for (const std::string& line : lines) fprintf(out, "%s\n", line.c_str());
  fclose(out);
  if (rename(partial.c_str(), file.c_str()) != 0) throw std::runtime_error("Cannot rename " + partial);
}

int TestDeviceIndex(void* element) {
  auto* object = static_cast<GObject*>(element);
  auto* objectClass = reinterpret_cast<GObjectClass*>(reinterpret_cast<GTypeInstance*>(object)->g_class);
  if (api::g_object_class_find_property(objectClass, "pattern") != nullptr) {
    GValueHolder value;
    api::g_object_get_property(object, "pattern", value.get());
    return api::g_value_get_enum(value.get());
  }
  GValueHolder value(G_TYPE_DOUBLE);
  api::g_object_get_property(object, "freq", value.get());
  return static_cast<int>(std::lround(api::g_value_get_double(value.get()) / 100.0)) - 1;
}

}  // namespace flumari::test
