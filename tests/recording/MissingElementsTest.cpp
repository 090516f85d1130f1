// Plans refused because a muxer or the segment writer is not installed. The check runs in a
// child process whose GStreamer registry holds only the core and Matroska plug-ins.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "RecordingTestSupport.h"
#include "tests/fixtures/ChildProcess.h"
#include "tests/fixtures/TempDir.h"

namespace flumari::test {
namespace {

constexpr const char* kChildFlag = "FLUMARI_RECORDING_SMALL_REGISTRY";

// The file of the plug-in that provides the factory.
std::string PluginFile(const char* factoryName) {
  GstObjectRef<GstElementFactory> factory = FindFactory(factoryName);
  if (!factory) return std::string();
  GstObjectRef<GstPlugin> plugin(api::gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE_CAST(factory.get())));
  return plugin ? FromUtf8(api::gst_plugin_get_filename(plugin.get())) : std::string();
}

std::string PlanError(const std::string& fileName, void (*setup)(TGstRecorderSettings&)) {
  TGstRecorderSettings settings;
  settings.SetFileName(fileName);
  setup(settings);
  try {
    BuildRecordPlan(settings, RecordLocation(settings, 1),
                    EncodedInput("video/x-h264, stream-format=(string)avc, alignment=(string)au", true), NoInput(), true);
  } catch (const EGstRecorderError& e) {
    return e.what();
  }
  return "planned";
}

void Check() {
  GstLibrary()->Load("");
  ASSERT_TRUE(FindFactory("matroskamux"));
  ASSERT_FALSE(FindFactory("mp4mux"));
  // The muxer is looked for before any encoder.
  EXPECT_EQ(PlanError("/rec/a.mp4", [](TGstRecorderSettings& s) {
              s.Video().SetMode(grmEncode);
              s.Video().SetEncoder("nosuchenc");
            }),
            "MP4 needs the muxer mp4mux, which is not available");
  EXPECT_EQ(PlanError("/rec/a.mkv", [](TGstRecorderSettings& s) { s.SetSegmentDuration(1000); }),
            "Segments need splitmuxsink (gst-plugins-good), which is not available");
  EXPECT_EQ(PlanError("/rec/a.mkv", [](TGstRecorderSettings&) {}), "planned");
}

TEST(MissingElements, MuxerAndSegmentWriterAreNamed) {
  if (std::getenv(kChildFlag)) {
    Check();
    return;
  }
  GstLibrary()->Load("");
  TempDir dir("flumari-registry");
  const std::string plugins = dir.MakeDir("plugins");
  for (const char* factory : {"queue", "matroskamux"}) {
    const std::string file = PluginFile(factory);
    ASSERT_FALSE(file.empty()) << factory;
    const std::string link = plugins + file.substr(file.rfind('/'));
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0) << link;
  }
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  ChildOptions options;
  options.logPath = dir.File("child.log");
  options.env = {std::string(kChildFlag) + "=1", "GST_PLUGIN_SYSTEM_PATH_1_0=" + plugins, "GST_PLUGIN_PATH_1_0=",
                 "GST_PLUGIN_PATH=", "GST_REGISTRY_1_0=" + dir.File("registry.bin"), "GST_REGISTRY_FORK=no"};
  ChildProcess child({self, "--gtest_filter=MissingElements.MuxerAndSegmentWriterAreNamed"}, options);
  // A bound on a hung child, not a measurement.
  const auto status = child.Wait(60000);
  ASSERT_TRUE(status) << child.LogTail();
  EXPECT_TRUE(status->Success()) << child.LogTail();
}

}  // namespace
}  // namespace flumari::test
