// Every codec a copy can put into every container, from files that ffmpeg made: the stream
// is copied where the muxer takes it and encoded, with a warning, where it does not. Each
// recording runs in a child process, so that a muxer that crashes fails its case only; the
// file is then read back with ffprobe and decoded whole by ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/FlumariEngine.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/recording/RecordingHarness.h"

namespace flumari::test {
namespace {

constexpr const char* kChildInput = "FLUMARI_COPY_TEST_INPUT";
constexpr const char* kChildOutput = "FLUMARI_COPY_TEST_OUTPUT";

struct Codec {
  const char* Name;       // as the recording summary names it
  bool Video;
  const char* Encoder;    // ffmpeg's encoder and its settings
  const char* Extension;  // of the ffmpeg-made source
  const char* Probed;     // ffprobe's codec name
};

const Codec kCodecs[] = {
    {"H.264", true, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", ".mp4", "h264"},
    {"H.265", true, "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=error", ".mp4", "hevc"},
    {"VP8", true, "-c:v libvpx -deadline realtime -cpu-used 8", ".webm", "vp8"},
    {"VP9", true, "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p", ".webm", "vp9"},
    {"AV1", true, "-c:v libsvtav1 -preset 12 -pix_fmt yuv420p", ".mkv", "av1"},
    {"AAC", false, "-c:a aac", ".m4a", "aac"},
    {"Opus", false, "-c:a libopus", ".opus", "opus"},
    {"MP3", false, "-c:a libmp3lame", ".mp3", "mp3"},
    {"Vorbis", false, "-c:a libvorbis", ".ogg", "vorbis"},
};

struct Container {
  const char* Extension;
  const char* Name;
  const char* AutoVideo;  // what the file holds when the stream has to be encoded
  const char* AutoAudio;
};

const Container kContainers[] = {
    {".mp4", "MP4", "h264", "aac"},     {".mov", "QuickTime", "h264", "aac"},
    {".mkv", "Matroska", "h264", "opus"}, {".webm", "WebM", "vp8", "opus"},
    {".ts", "MPEG-TS", "h264", "aac"},
};

struct CopyCase {
  const Codec* From;
  const Container* Into;
  bool Copied;  // else encoded with the container's automatic codec
  std::string Name;
};

// Which pairs the muxers take, by codec in the order of kContainers.
std::vector<CopyCase> CopyCases() {
  const char* const copied[] = {
      "yyyny",  // H.264: WebM holds only VP8, VP9, AV1
      "yyyny",  // H.265
      "nyyyn",  // VP8: MP4 and MPEG-TS do not hold it
      "yyyyn",  // VP9
      "yyyyn",  // AV1
      "yyyny",  // AAC
      "yyyyy",  // Opus
      "yyyny",  // MP3
      "nnyyn",  // Vorbis: only Matroska and WebM
  };
  std::vector<CopyCase> cases;
  for (size_t c = 0; c < std::size(kCodecs); ++c)
    for (size_t m = 0; m < std::size(kContainers); ++m) {
      std::string name = std::string(kCodecs[c].Name) + "Into" + kContainers[m].Name;
      std::erase_if(name, [](char ch) { return ch == '.' || ch == '-'; });
      cases.push_back({&kCodecs[c], &kContainers[m], copied[c][m] == 'y', name});
    }
  return cases;
}

// One second of a moving picture or a tone, encoded by ffmpeg.
void MakeSource(const Codec& codec, const std::string& path) {
  const std::string input = codec.Video ? "testsrc2=size=160x120:rate=30" : "sine=frequency=440:sample_rate=48000";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + input + " -t 1 -g 30 " + codec.Encoder +
                              " '" + path + "'";
  if (std::system(command.c_str()) != 0) throw FixtureError("ffmpeg could not make " + path + ": " + command);
}

// The child's part: the engine records the whole file from the start of playback.
void RecordInChild(const CopyCase& c, const std::string& input, const std::string& output) {
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(input);
  SetUpRecorder(h, output, grmCopy);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  std::printf("recording: %s\n", h.E().RecordingDescription().c_str());
  std::fflush(stdout);
  ASSERT_TRUE(h.WaitForKind(geeEos, 1, 15000)) << h.Describe();
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Files.back().Status, grsCompleted) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  const std::string kind = c.From->Video ? "video " : "audio ";
  const std::string copiedText = kind + c.From->Name + " copied";
  const std::string warning = std::string(c.From->Video ? "Video" : "Audio") + " in " + c.From->Name +
                              " cannot be copied into " + c.Into->Name + "; it is encoded with an automatic codec";
  if (c.Copied) {
    EXPECT_NE(h.E().RecordingDescription().find(copiedText), std::string::npos) << h.E().RecordingDescription();
    EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
  } else {
    EXPECT_EQ(h.E().RecordingDescription().find(" copied"), std::string::npos) << h.E().RecordingDescription();
    EXPECT_TRUE(h.HasMessage(geeWarning, warning)) << h.Describe();
  }
}

class RecordCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(RecordCopy, FileIsWholeAndHoldsTheStreamCopiedOrEncoded) {
  const CopyCase& c = GetParam();
  if (const char* input = std::getenv(kChildInput)) {
    RecordInChild(c, input, std::getenv(kChildOutput));
    return;
  }
  TempDir dir("flumari-copy");
  const std::string input = dir.File(std::string("source") + c.From->Extension);
  const std::string output = dir.File(std::string("copy") + c.Into->Extension);
  MakeSource(*c.From, input);
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  ChildOptions options;
  options.logPath = dir.File("child.log");
  options.env = {std::string(kChildInput) + "=" + input, std::string(kChildOutput) + "=" + output};
  ChildProcess child({"/proc/self/exe",
                      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                     options);
  const std::optional<ExitStatus> status = child.Wait(60000);
  ASSERT_TRUE(status.has_value()) << "the recording did not end\n" << child.LogTail();
  ASSERT_TRUE(status->Success()) << status->Describe() << "\n" << child.LogTail();

  const char* stream = c.From->Video ? "v" : "a";
  // MPEG-TS lists its streams once more under their program: the first line is the stream.
  std::string probed =
      CommandOutput("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries stream=codec_name -of csv=p=0 '" +
          output + "'");
  probed = probed.substr(0, probed.find('\n'));
  const char* expected = c.Copied ? c.From->Probed : (c.From->Video ? c.Into->AutoVideo : c.Into->AutoAudio);
  EXPECT_EQ(probed, expected) << child.LogTail();
  EXPECT_EQ(CommandOutput("ffmpeg -nostdin -v error -i '" + output + "' -f null -"), "") << "ffmpeg decodes the whole file";
  const std::string duration =
      CommandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + output + "'");
  EXPECT_GT(std::atof(duration.c_str()), 0.5) << duration;
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordCopy, testing::ValuesIn(CopyCases()),
                         [](const testing::TestParamInfo<CopyCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace flumari::test
