// The recorder's video settings reach the file for every encoded codec: the bit rate makes a
// clear difference in size, and the width, height and frame rate are those asked for. The
// source is an ffmpeg-made moving picture, played and recorded by an engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/FlumariEngine.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/recording/RecordingHarness.h"

namespace flumari::test {
namespace {

// The first video stream as ffprobe reads it: "codec,width,height,r_frame_rate".
std::string VideoStreamOf(const std::string& path) {
  const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,r_frame_rate -of csv=p=0 '" + path + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr) out += line;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

struct EncodedCase {
  const char* Name;
  TGstVideoCodec Codec;
  const char* Extension;
  const char* FfprobeCodec;
  // false: the encoder keeps to its own rate (jpegenc has a quality, not a bit rate; the
  // av1enc of GStreamer 1.22 ignores its target-bitrate in the default rate control and
  // aborts in CBR)
  bool TakesBitrate;
  bool AllowGpl = false;  // the only H.265 encoder installed is x265enc
};

void PrintTo(const EncodedCase& c, std::ostream* out) { *out << c.Name; }

class RecordEncoderSettings : public testing::TestWithParam<EncodedCase> {};

// Records three seconds at `kbps` and 240 x 180 at 15 frames a second; the file's size.
uintmax_t RecordAt(const EncodedCase& c, const std::string& file, int32_t kbps) {
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::Mp4H264Aac, 8.0));
  SetUpRecorder(h, file, grmEncode);
  TGstRecorderSettings& r = h.E().Recorder();
  r.Audio().SetEnabled(false);
  r.SetAllowGpl(c.AllowGpl);
  r.Video().SetCodec(c.Codec);
  r.Video().SetBitrate(kbps);
  r.Video().SetWidth(240);
  r.Video().SetHeight(180);
  r.Video().SetFrameRate(15);
  h.E().Play();
  EXPECT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  EXPECT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  h.PumpFor(3000);
  EXPECT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.FirstError(), "");
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

TEST_P(RecordEncoderSettings, BitrateSizeAndFrameRateReachTheFile) {
  const EncodedCase& c = GetParam();
  TempDir dir;
  const std::string low = dir.Path() + "/low" + c.Extension;
  const std::string high = dir.Path() + "/high" + c.Extension;
  const uintmax_t lowSize = RecordAt(c, low, 100);
  const uintmax_t highSize = RecordAt(c, high, 4000);
  const std::string expected = std::string(c.FfprobeCodec) + ",240,180,15/1";
  EXPECT_EQ(VideoStreamOf(low), expected);
  EXPECT_EQ(VideoStreamOf(high), expected);
  EXPECT_EQ(DecodeErrors(low), "");
  EXPECT_EQ(DecodeErrors(high), "");
  ASSERT_GT(lowSize, 0u);
  // 100 kbit/s for three seconds is about 37 KB; at 4000 the encoders spend several times that.
  if (c.TakesBitrate) {
    EXPECT_GT(highSize, 3 * lowSize) << "100 kbit/s gave " << lowSize << " bytes, 4000 kbit/s " << highSize;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordEncoderSettings,
                         testing::Values(EncodedCase{"H264", gvcH264, ".mp4", "h264", true},
                                         EncodedCase{"H265", gvcH265, ".mkv", "hevc", true, true},
                                         EncodedCase{"VP8", gvcVp8, ".webm", "vp8", true},
                                         EncodedCase{"VP9", gvcVp9, ".webm", "vp9", true},
                                         EncodedCase{"AV1", gvcAv1, ".mkv", "av1", false},
                                         EncodedCase{"MJPEG", gvcMjpeg, ".mkv", "mjpeg", false}),
                         [](const testing::TestParamInfo<EncodedCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace flumari::test
