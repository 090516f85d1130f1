// A recording of a file source holds what played: the file ends where the picture was when
// the recording stopped, and Position() follows the picture while the recording runs, though
// the recording's branch is fed ahead of the playback queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/recording/RecordingHarness.h"

namespace flumari::test {
namespace {

// How far the file's end and the position may lie from the played time: the test reads the
// time when it sees the events, on a loaded machine.
constexpr double kPlayedSlack = 0.35;

struct PlayedCase {
  const char* Extension;
  TGstRecordMode Mode;
  const char* Name;
};

const PlayedCase kPlayedCases[] = {
    {".mp4", grmCopy, "CopyIntoMp4"},
    {".ts", grmCopy, "CopyIntoMpegTs"},
    {".mkv", grmEncode, "EncodeIntoMatroska"},
};

void PrintTo(const PlayedCase& c, std::ostream* os) { *os << c.Name; }

class RecordPlayed : public testing::TestWithParam<PlayedCase> {};

TEST_P(RecordPlayed, FileEndsAndPositionStaysAtThePicture) {
  const PlayedCase& c = GetParam();
  TempDir dir("flumari-played");
  const std::string output = dir.File(std::string("played") + c.Extension);
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::Mp4H264Aac, 12));
  SetUpRecorder(h, output, c.Mode);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  const uint64_t playing = base::TickMs();
  const auto played = [&] { return static_cast<double>(base::TickMs() - playing) / 1000; };
  double furthestLead = 0;
  while (played() < 6.0) {
    h.PumpFor(250);
    const int64_t position = h.E().Position();
    if (played() > 1.5 && position >= 0)
      furthestLead = std::max(furthestLead, std::fabs(static_cast<double>(position) / 1e9 - played()));
  }
  const double stoppedAt = played();
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Files.back().Status, grsCompleted) << h.Describe();
  EXPECT_LT(furthestLead, kPlayedSlack) << "Position() strays from the played time";
  const double length = std::max(StreamLength(output, "v"), StreamLength(output, "a"));
  EXPECT_NEAR(length, stoppedAt, kPlayedSlack) << "the file ends where the picture was at StopRecording";
  EXPECT_EQ(DecodeErrors(output), "");
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordPlayed, testing::ValuesIn(kPlayedCases),
                         [](const testing::TestParamInfo<PlayedCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace flumari::test
