// Branch descriptions of real plans, fed by test sources, write files that ffprobe reads
// with the planned container and codecs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "RecordingTestSupport.h"
#include "tests/fixtures/TempDir.h"

namespace flumari::test {
namespace {

// Builds record plans from hand-written input descriptions, runs each one on finite test sources
// and checks the file left on disk. A case sets up the recorder settings, gets the location from
// RecordLocation, passes both to BuildRecordPlan and hands the plan to RunRecordBranch, which
// returns an empty string on success. Only then is the file probed, so a wrong container or codec
// shows apart from a branch that failed to run. The video source ends after 25 frames at 25 fps,
// one second.
const char* const kVideoSource = "videotestsrc num-buffers=25 ! capsfilter caps=video/x-raw,format=BGRx,width=320,height=240,framerate=25/1";
const char* const kAudioSource = "audiotestsrc num-buffers=20 ! capsfilter caps=audio/x-raw,rate=48000,channels=2";
// ffprobe gives one format name to the whole MP4 family, so .mp4 and .mov rows expect the same
// text and the probe cannot tell them apart.
const char* const kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";

// An empty file counts as missing, since a size above zero is required too.
bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

class RecordBranchFile : public GstRegistryTest {};

TEST_F(RecordBranchFile, WritesThePlannedContainerAndCodecs) {
  struct Case {
    const char* fileName;
    std::function<void(TGstRecorderSettings&)> setup;
    std::string videoSource;
    std::string audioSource;
    TGstRecordInput video;
    TGstRecordInput audio;
    // Format name, a semicolon, then the codecs in alphabetical order, not stream order:
    // "aac,h264" but "h264,opus".
    std::string probe;
    const char* profile;  // of the video stream; null: not checked
  };
  // Names no encoder, so the expected codecs are those the plan picks for the extension, such as
  // vp8 and opus for .webm.
  auto encode = [](TGstRecorderSettings& s) {
    s.Video().SetMode(grmEncode);
    s.Audio().SetMode(grmEncode);
  };
  const TGstRecordInput raw = RawInput("video/x-raw");
  const TGstRecordInput rawAudio = RawInput("audio/x-raw");
  // The source string and the input description in a row must agree, as the plan sees only the
  // description. An empty source goes with NoInput().
  const Case cases[] = {
      {"auto.mp4", encode, kVideoSource, kAudioSource, raw, rawAudio, std::string(kMp4) + ";aac,h264", nullptr},
      {"auto.mkv", encode, kVideoSource, kAudioSource, raw, rawAudio, "matroska,webm;h264,opus", nullptr},
      {"auto.webm", encode, kVideoSource, kAudioSource, raw, rawAudio, "matroska,webm;opus,vp8", nullptr},
      {"auto.ts", encode, kVideoSource, kAudioSource, raw, rawAudio, "mpegts;aac,h264", nullptr},
      {"auto.mov", encode, kVideoSource, kAudioSource, raw, rawAudio, std::string(kMp4) + ";aac,h264", nullptr},
      // RGB into x264enc would give High 4:4:4, which few players decode.
      {"x264.mp4", [](TGstRecorderSettings& s) { s.Video().SetMode(grmEncode); s.Video().SetEncoder("x264enc"); },
       kVideoSource, "", raw, NoInput(), std::string(kMp4) + ";h264", "High"},
      {"copy.mp4", [](TGstRecorderSettings& s) { s.Audio().SetEnabled(false); },
       std::string(kVideoSource) + " ! videoconvert ! openh264enc ! capsfilter caps=video/x-h264,stream-format=byte-stream", "",
       EncodedInput("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au", true), NoInput(),
       std::string(kMp4) + ";h264", nullptr},
      {"copy265.mov", [](TGstRecorderSettings& s) { s.Audio().SetEnabled(false); },
       std::string(kVideoSource) + " ! videoconvert ! x265enc ! capsfilter caps=video/x-h265,stream-format=byte-stream", "",
       EncodedInput("video/x-h265, stream-format=(string)byte-stream, alignment=(string)au", true), NoInput(),
       std::string(kMp4) + ";hevc", nullptr},
  };
  TempDir dir("flumari-recording");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    TGstRecorderSettings settings;
    settings.SetFileName(dir.File(c.fileName));
    c.setup(settings);
    const std::string location = RecordLocation(settings, 1);
    const auto plan = BuildRecordPlan(settings, location, c.video, c.audio, true);
    // A failure here ends the whole test, so later rows do not run; a probe mismatch below lets
    // them go on.
    ASSERT_EQ(RunRecordBranch(*plan, location, c.videoSource, c.audioSource), "") << plan->Description;
    EXPECT_EQ(ProbeFile(location), c.probe) << plan->Description;
    if (c.profile) {
      EXPECT_EQ(ProbeVideoProfile(location), c.profile);
    }
  }
}

TEST_F(RecordBranchFile, SegmentsAreNumberedFilesOfTheirOwn) {
  TempDir dir("flumari-recording");
  TGstRecorderSettings settings;
  settings.SetFileName(dir.File("seg.mp4"));
  settings.SetSegmentDuration(400);
  settings.Video().SetMode(grmEncode);
  settings.Audio().SetEnabled(false);
  const std::string location = RecordLocation(settings, 1);
  const auto plan = BuildRecordPlan(settings, location, RawInput("video/x-raw"), NoInput(), true);
  // 50 frames at 25 fps last 2 s, five times the 400 ms segment duration, which leaves room for
  // the two files checked below.
  ASSERT_EQ(RunRecordBranch(*plan, location,
                            "videotestsrc num-buffers=50 ! capsfilter caps=video/x-raw,format=I420,width=320,height=240,framerate=25/1", ""),
            "")
      << plan->Description;
  for (const char* name : {"seg_00000.mp4", "seg_00001.mp4"}) {
    // Stops before ffprobe is run on a missing or empty segment.
    ASSERT_TRUE(FileExists(dir.File(name))) << name;
    EXPECT_EQ(ProbeFile(dir.File(name)), std::string(kMp4) + ";h264") << name;
  }
}

}  // namespace
}  // namespace flumari::test
