// The engine's capture-device source: devices played, the failures of a device source and
// the reconnection that waits for a missing device.
#include <gtest/gtest.h>

#include "tests/devices/TestDevices.h"
#include "tests/engine/EngineHarness.h"

namespace flumari {
namespace {

using test::EngineHarness;
using test::SetTestDevices;

const std::vector<std::string> kDevices = {"video|Cam|/dev/cam|-|", "audio|Mic|/dev/mic|-|",
                                           "video|Broken|/dev/broken|-|X"};

class EngineDevices : public ::testing::Test {
 protected:
  void SetUp() override { SetTestDevices(kDevices); }
  void TearDown() override { SetTestDevices({}); }
  static void UseDevices(TGstEngine& engine, const std::string& video, const std::string& audio) {
    engine.Source().SetKind(gskDevice);
    engine.Source().SetVideoDevice(video);
    engine.Source().SetAudioDevice(audio);
  }
};

TEST_F(EngineDevices, VideoAndAudioDevicesPlayThroughTheirCaps) {
  EngineHarness h;
  UseDevices(h.E(), "default", "FlumariTestDevice:/dev/mic");
  h.E().Source().SetVideoCaps("video/x-raw,width=160,height=120");
  h.E().Source().SetAudioCaps("audio/x-raw,rate=48000");
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  EXPECT_TRUE(h.E().IsLive());
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkVideo));
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkAudio));
  // The caps filters stand between the devices and their decoders.
  EXPECT_TRUE(h.PumpUntil([&] { return h.E().TrackInfo(gmkVideo, 0).Width == 160; }))
      << h.E().TrackInfo(gmkVideo, 0).Width;
  EXPECT_EQ(h.E().TrackInfo(gmkVideo, 0).Height, 120);
  EXPECT_EQ(h.E().TrackInfo(gmkAudio, 0).Rate, 48000);
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

struct FailureCase {
  const char* Video;
  const char* Audio;
  const char* VideoCaps;
  const char* AudioCaps;
  const char* Error;  // the whole message; empty: any error GStreamer gives
};

// Without reconnection each failure is one error event and the engine stops.
TEST_F(EngineDevices, FailuresAreReportedAndStop) {
  const FailureCase cases[] = {
      {"", "", "", "", "The source names no capture device"},
      {"FlumariTestDevice:/dev/none", "", "", "", "Capture device not found: FlumariTestDevice:/dev/none"},
      {"default", "FlumariTestDevice:/dev/cam", "", "", "Capture device not found: FlumariTestDevice:/dev/cam"},
      {"FlumariTestDevice:/dev/broken", "", "", "", "The capture device could not be opened: FlumariTestDevice:/dev/broken"},
      {"default", "", "video/x-raw,width=(int)wide", "", "Invalid caps: video/x-raw,width=(int)wide"},
      {"", "default", "", "audio/x-raw,,", "Invalid caps: audio/x-raw,,"},
      // Caps that parse but that the device cannot deliver fail once the pipeline negotiates.
      {"default", "", "audio/x-raw", "", ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.Video) + " / " + c.Audio + " / " + c.VideoCaps + " / " + c.AudioCaps);
    EngineHarness h;
    UseDevices(h.E(), c.Video, c.Audio);
    h.E().Source().SetVideoCaps(c.VideoCaps);
    h.E().Source().SetAudioCaps(c.AudioCaps);
    h.E().Play();
    ASSERT_TRUE(h.WaitForKind(geeError)) << h.Describe();
    ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
    if (*c.Error != '\0') {
      EXPECT_EQ(h.OfKind(geeError).front().Message.Text, c.Error);
    }
    EXPECT_EQ(h.Count(geeError), 1u) << h.Describe();
    EXPECT_EQ(h.Count(geeReconnecting), 0u) << h.Describe();
  }
}

// With reconnection on, a missing device is a warning and a retry, and the device that
// appears later is played.
TEST_F(EngineDevices, MissingDeviceIsRetriedUntilItAppears) {
  SetTestDevices({});
  EngineHarness h;
  UseDevices(h.E(), "FlumariTestDevice:/dev/cam", "");
  h.E().Source().SetAutoReconnect(true);
  h.E().Source().SetReconnectDelay(50);
  h.E().Source().SetReconnectMaxDelay(200);
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeReconnecting, 2)) << h.Describe();
  const std::vector<test::SeenEvent> warnings = h.OfKind(geeWarning);
  ASSERT_FALSE(warnings.empty()) << h.Describe();
  EXPECT_EQ(warnings.front().Message.Text, "Capture device not found: FlumariTestDevice:/dev/cam");
  EXPECT_TRUE(warnings.front().Message.Reconnectable);
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();

  SetTestDevices(kDevices);
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkVideo));
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
}

}  // namespace
}  // namespace flumari
