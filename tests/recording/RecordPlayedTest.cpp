// A recording of a file source holds what played: the file ends where the picture was when
// the recording stopped, and Position() follows the picture while the recording runs, though
// the recording's branch is fed ahead of the playback queues.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  int32_t SegmentMs;  // 0: one file
  const char* Name;
};

const PlayedCase kPlayedCases[] = {
    {".mp4", grmCopy, 0, "CopyIntoMp4"},
    {".ts", grmCopy, 0, "CopyIntoMpegTs"},
    {".mkv", grmEncode, 0, "EncodeIntoMatroska"},
    {".ts", grmCopy, 2000, "CopySegmentsIntoMpegTs"},
};

// The seconds that the files of the recording hold together, each by its longer stream.
double RecordedLength(const TempDir& dir) {
  double total = 0;
  if (DIR* d = opendir(dir.Path().c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.rfind("played", 0) != 0) continue;
      const std::string file = dir.File(name);
      total += std::max(StreamLength(file, "v"), StreamLength(file, "a"));
      EXPECT_EQ(DecodeErrors(file), "") << file;
    }
    closedir(d);
  }
  return total;
}

void PrintTo(const PlayedCase& c, std::ostream* os) { *os << c.Name; }

class RecordPlayed : public testing::TestWithParam<PlayedCase> {};

TEST_P(RecordPlayed, FileEndsAndPositionStaysAtThePicture) {
  const PlayedCase& c = GetParam();
  TempDir dir("flumari-played");
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::Mp4H264Aac, 12));
  SetUpRecorder(h, dir.File(std::string("played") + c.Extension), c.Mode);
  h.E().Recorder().SetSegmentDuration(c.SegmentMs);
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
  EXPECT_NEAR(RecordedLength(dir), stoppedAt, kPlayedSlack) << "the files end where the picture was at StopRecording";
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordPlayed, testing::ValuesIn(kPlayedCases),
                         [](const testing::TestParamInfo<PlayedCase>& info) { return info.param.Name; });

// The times that the clock pictures of the file show, picture by picture, from their
// brightness (decoded to 2 x 2 pictures, whose four luma bytes are averaged).
std::vector<double> ClockPictureTimes(const std::string& path) {
  std::string bytes;
  if (FILE* pipe = popen(("ffmpeg -nostdin -v error -i '" + path +
                          "' -map 0:v:0 -vf scale=2:2:flags=area -pix_fmt yuv420p -f rawvideo - 2>/dev/null")
                             .c_str(),
                         "r")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.append(chunk, n);
    pclose(pipe);
  }
  constexpr size_t kPicture = 6;  // four luma bytes, one of each chroma
  std::vector<double> times;
  for (size_t at = 0; at + kPicture <= bytes.size(); at += kPicture) {
    double luma = 0;
    for (size_t i = 0; i < 4; ++i) luma += static_cast<unsigned char>(bytes[at + i]);
    times.push_back((luma / 4 - kClockLumaStart) / kClockLumaPerSecond);
  }
  return times;
}

// The first and last of them; {-1, -1} when nothing decodes.
std::pair<double, double> ClockPictureSpan(const std::string& path) {
  const std::vector<double> times = ClockPictureTimes(path);
  return times.empty() ? std::pair{-1.0, -1.0} : std::pair{times.front(), times.back()};
}

// Position() in seconds just after the engine refreshed it (it does so every 200 ms or so), so
// that it tells the picture that plays now.
double FreshPosition(RecordingHarness& h) {
  const int64_t before = h.E().Position();
  h.PumpUntil([&] { return h.E().Position() != before; }, 1000);
  return static_cast<double>(h.E().Position()) / 1e9;
}

// A recording that starts, or goes on in a new file, while a file plays begins with the picture
// that plays at that moment (a copy at the next key frame, at most 6 pictures on), not with
// what the source has already sent on towards the playback queues; and the file before a new
// one (a rotation's or a segment's) ends where that one begins.
struct BeginCase {
  const char* Name;
  const char* Extension;
  TGstRecordMode Mode;
  bool Rotation;      // a second file is asked for mid-way
  int32_t SegmentMs;  // 0: one file
};

const BeginCase kBeginCases[] = {
    {"CopyIntoMp4", ".mp4", grmCopy, false, 0},
    {"EncodeIntoMatroska", ".mkv", grmEncode, false, 0},
    {"CopyRotatedIntoMatroska", ".mkv", grmCopy, true, 0},
    {"EncodeRotatedIntoMpegTs", ".ts", grmEncode, true, 0},
    {"CopySegmentsIntoMpegTs", ".ts", grmCopy, false, 1000},
    {"EncodeSegmentsIntoMatroska", ".mkv", grmEncode, false, 1000},
};

void PrintTo(const BeginCase& c, std::ostream* os) { *os << c.Name; }

class RecordBegin : public testing::TestWithParam<BeginCase> {};

TEST_P(RecordBegin, FileBeginsWithThePictureThatPlays) {
  const BeginCase& c = GetParam();
  // The picture tells 1/18 s; the start is asked for a little after Position() was read.
  constexpr double kBefore = 0.1, kAfter = 0.2;
  const double keyFrameWait = c.Mode == grmCopy ? 6.0 / 30 : 0;
  TempDir dir("flumari-begin");
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::Mp4ClockPicture, 12));
  SetUpRecorder(h, dir.File(std::string("begin_a") + c.Extension), c.Mode);
  h.E().Recorder().SetSegmentDuration(c.SegmentMs);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.PumpFor(2500);
  const double startedAt = FreshPosition(h);
  h.E().StartRecording();
  h.PumpFor(2500);
  double rotatedAt = -1;
  if (c.Rotation) {
    rotatedAt = FreshPosition(h);
    h.RotateTo(dir.File(std::string("begin_b") + c.Extension));
    h.PumpFor(2000);
  }
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  const std::vector<std::string> files = RecordedFiles(dir.Path(), "begin_");
  if (c.SegmentMs > 0)
    ASSERT_GE(files.size(), 2u) << h.Describe();
  else
    ASSERT_EQ(files.size(), c.Rotation ? 2u : 1u) << h.Describe();
  std::vector<std::pair<double, double>> spans;
  for (const std::string& file : files) spans.push_back(ClockPictureSpan(file));
  EXPECT_GE(spans[0].first, startedAt - kBefore) << files[0];
  EXPECT_LE(spans[0].first, startedAt + kAfter + keyFrameWait) << files[0] << ": begins ahead of the picture";
  if (c.Rotation) {
    EXPECT_GE(spans[1].first, rotatedAt - kBefore) << files[1];
    EXPECT_LE(spans[1].first, rotatedAt + kAfter + keyFrameWait) << files[1] << ": begins ahead of the picture";
  }
  for (size_t i = 1; i < spans.size(); ++i)
    EXPECT_NEAR(spans[i - 1].second + 1.0 / 30, spans[i].first, 1.5 / 30) << files[i] << ": the files meet";
  for (const std::string& file : files) EXPECT_EQ(StrictDecodeErrors(file), "") << file;
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordBegin, testing::ValuesIn(kBeginCases),
                         [](const testing::TestParamInfo<BeginCase>& info) { return info.param.Name; });

// Recordings started and stopped one after another while a file plays, 20 times over: each
// hangs onto the stream at another moment of the tee's thread, and each begins with the
// picture that plays, holds every picture once and in order, and decodes.
TEST(RecordBeginRepeated, EveryRecordingBeginsWithThePictureThatPlays) {
  constexpr int kRounds = 4, kPerRound = 5;
  TempDir dir("flumari-begin-again");
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::Mp4ClockPicture, 12));
  int n = 0;
  for (int round = 0; round < kRounds; ++round) {
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    h.PumpFor(600);
    for (int i = 0; i < kPerRound; ++i, ++n) {
      SCOPED_TRACE("recording " + std::to_string(n));
      const std::string file = dir.File("again_" + std::to_string(n) + (n % 2 == 0 ? ".mkv" : ".ts"));
      SetUpRecorder(h, file, n % 2 == 0 ? grmCopy : grmEncode);
      const double startedAt = FreshPosition(h);
      const size_t events = h.Files.size();
      h.E().StartRecording();
      h.PumpFor(800);
      h.E().StopRecording();
      ASSERT_TRUE(h.PumpUntil([&] { return h.Files.size() > events && IsRecordingEndedStatus(h.Files.back().Status); }))
          << h.Describe();
      const std::vector<double> times = ClockPictureTimes(file);
      ASSERT_GT(times.size(), 10u) << file;
      EXPECT_GE(times.front(), startedAt - 0.1) << file;
      EXPECT_LE(times.front(), startedAt + 0.2 + (n % 2 == 0 ? 6.0 / 30 : 0)) << file << ": begins ahead of the picture";
      for (size_t k = 1; k < times.size(); ++k)
        ASSERT_GT(times[k], times[k - 1] - 0.5 / kClockLumaPerSecond) << file << ": picture " << k << " out of order";
      EXPECT_EQ(StrictDecodeErrors(file), "") << file;
    }
    h.E().Stop();
    ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  }
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

// Position() moves with the picture through a copy recording and its end: it neither runs
// ahead while the recording's sink writes nor jumps back when the recording stops.
enum class PlayedSource { File, Rtsp };

struct SteadyCase {
  const char* Name;
  PlayedSource From;
  int32_t SegmentMs;  // 0: one file
};

const SteadyCase kSteadyCases[] = {
    {"FileOneFile", PlayedSource::File, 0},
    {"FileSegments", PlayedSource::File, 1000},
    {"RtspOneFile", PlayedSource::Rtsp, 0},
};

void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.Name; }

class RecordPosition : public testing::TestWithParam<SteadyCase> {};

TEST_P(RecordPosition, FollowsThePictureThroughTheRecording) {
  const SteadyCase& c = GetParam();
  TempDir dir("flumari-steady");
  std::unique_ptr<RtspServer> server;
  RecordingHarness h;
  if (c.From == PlayedSource::Rtsp) {
    server = std::make_unique<RtspServer>();
    h.E().Source().SetKind(gskUri);
    h.E().Source().SetLocation(server->Url());
    h.E().Source().SetLatency(200);
  } else {
    h.E().Source().SetKind(gskFile);
    h.E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::Mp4H264Aac, 12));
  }
  SetUpRecorder(h, dir.File("steady.mkv"), grmCopy);
  h.E().Recorder().SetSegmentDuration(c.SegmentMs);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
  h.PumpFor(500);
  // Samples of the position against the time they were taken.
  std::vector<std::pair<double, double>> samples;
  const uint64_t begin = base::TickMs();
  const auto sample = [&](uint32_t ms) {
    const uint64_t until = base::TickMs() + ms;
    while (base::TickMs() < until) {
      h.PumpFor(100);
      samples.emplace_back(static_cast<double>(base::TickMs() - begin) / 1000,
                           static_cast<double>(h.E().Position()) / 1e9);
    }
  };
  sample(500);
  h.E().StartRecording();
  sample(3000);
  h.E().StopRecording();
  ASSERT_TRUE(h.WaitForFinalResult()) << h.Describe();
  sample(1500);
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  double furthestBack = 0, furthestOff = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    furthestBack = std::max(furthestBack, samples[i - 1].second - samples[i].second);
    // Against the first sample: the position moves at the rate of the clock.
    const double moved = samples[i].second - samples[0].second;
    const double elapsed = samples[i].first - samples[0].first;
    furthestOff = std::max(furthestOff, std::fabs(moved - elapsed));
  }
  EXPECT_LT(furthestBack, 0.1) << "the position jumped back";
  EXPECT_LT(furthestOff, kPlayedSlack) << "the position ran away from the clock";
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordPosition, testing::ValuesIn(kSteadyCases),
                         [](const testing::TestParamInfo<SteadyCase>& info) { return info.param.Name; });

// A requested recording counts as recording for the rate: a rate asked for while a recording
// waits for playback is refused and PlaybackRate reads the rate that plays; a rate asked for
// while stopped refuses the start of a recording. The file then holds the media at the normal
// rate.
enum class RateStep { SetRate, StartRecording };

struct RateCase {
  const char* Name;
  bool PausedFirst;        // paused before the steps, else stopped
  RateStep First, Second;  // SetRate asks for 0.5
  bool StartRefused;       // StartRecording raises the normal-rate error
};

const RateCase kRateCases[] = {
    {"RateWhilePausedWithRecordingRequested", true, RateStep::StartRecording, RateStep::SetRate, false},
    {"RateWhileStoppedWithRecordingRequested", false, RateStep::StartRecording, RateStep::SetRate, false},
    {"RecordingAfterRateWhileStopped", false, RateStep::SetRate, RateStep::StartRecording, true},
    {"RecordingAfterRateWhilePaused", true, RateStep::SetRate, RateStep::StartRecording, true},
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.Name; }

class RecordRate : public testing::TestWithParam<RateCase> {};

TEST_P(RecordRate, RequestedRecordingKeepsTheNormalRate) {
  const RateCase& c = GetParam();
  TempDir dir("flumari-rate");
  const std::string output = dir.File("rate.mp4");
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::Mp4H264Aac, 12));
  SetUpRecorder(h, output, grmCopy);
  if (c.PausedFirst) {
    h.E().Pause();
    ASSERT_TRUE(h.WaitForState(gesPaused)) << h.Describe();
  }
  bool refused = false;
  for (RateStep step : {c.First, c.Second}) {
    if (step == RateStep::SetRate) {
      h.E().SetPlaybackRate(0.5);
      h.PumpFor(500);
      continue;
    }
    try {
      h.E().StartRecording();
    } catch (const EGstRecorderError& e) {
      refused = true;
      EXPECT_EQ(std::string(e.what()), "Recording needs the normal playback rate; set PlaybackRate to 1.0 first");
    }
  }
  EXPECT_EQ(refused, c.StartRefused);
  if (refused) {
    EXPECT_FALSE(h.E().Recording());
    EXPECT_DOUBLE_EQ(h.E().PlaybackRate(), 0.5) << "a refused start changes nothing";
    return;
  }
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  EXPECT_TRUE(h.PumpUntil([&] { return h.HasMessage(geeWarning, "The playback rate cannot be changed while recording"); }))
      << h.Describe();
  EXPECT_DOUBLE_EQ(h.E().PlaybackRate(), 1.0) << "PlaybackRate reads the rate that plays";
  const int64_t from = h.E().Position();
  const uint64_t begin = base::TickMs();
  h.PumpFor(3000);
  const double advanced = static_cast<double>(h.E().Position() - from) / 1e9;
  const double elapsed = static_cast<double>(base::TickMs() - begin) / 1000;
  EXPECT_NEAR(advanced, elapsed, kPlayedSlack) << "playback runs at the normal rate";
  ASSERT_TRUE(h.FinishRecordingAndStop());
  // Started with playback, the file begins with the media; after a pause it begins at a later
  // key frame.
  if (!c.PausedFirst) {
    EXPECT_GT(std::max(StreamLength(output, "v"), StreamLength(output, "a")), elapsed - kPlayedSlack)
        << "the file holds the media at the normal rate";
  }
  EXPECT_EQ(DecodeErrors(output), "");
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordRate, testing::ValuesIn(kRateCases),
                         [](const testing::TestParamInfo<RateCase>& info) { return info.param.Name; });

// Seeded random sequences of playback, rate and recording commands on a file: after each step
// a requested recording of a paused or playing source reads the normal rate, and a start is
// refused exactly when the rate asked for is not the normal one.
TEST(RecordRateSequences, KeepTheRateRuleAfterEveryStep) {
  enum Step { kPlay, kPause, kStop, kSlow, kFast, kNormal, kStart, kEnd, kSteps };
  const char* const names[] = {"Play", "Pause", "Stop", "Rate 0.5", "Rate 2", "Rate 1", "StartRecording",
                               "StopRecording"};
  for (uint32_t seed : {1u, 2u, 3u}) {
    TempDir dir("flumari-rate-seq");
    RecordingHarness h;
    h.E().Source().SetKind(gskFile);
    h.E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::Mp4H264Aac, 12));
    SetUpRecorder(h, dir.File("seq.mkv"), grmCopy);
    uint32_t state = seed;
    std::string done;
    for (int i = 0; i < 14; ++i) {
      state = state * 1103515245u + 12345u;
      const Step step = static_cast<Step>((state >> 16) % kSteps);
      done += std::string(names[step]) + "; ";
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + done);
      const double rateBefore = h.E().PlaybackRate();
      switch (step) {
        case kPlay: h.E().Play(); break;
        case kPause: h.E().Pause(); break;
        case kStop: h.E().Stop(); break;
        case kSlow: h.E().SetPlaybackRate(0.5); break;
        case kFast: h.E().SetPlaybackRate(2.0); break;
        case kNormal: h.E().SetPlaybackRate(1.0); break;
        case kStart: {
          bool refused = false;
          try {
            h.E().StartRecording();
          } catch (const EGstRecorderError&) {
            refused = true;
          }
          EXPECT_EQ(refused, rateBefore != 1.0) << "rate " << rateBefore;
          break;
        }
        case kEnd: h.E().StopRecording(); break;
        default: break;
      }
      h.PumpFor(400);
      const TGstEngineState now = h.E().State();
      if (h.E().Recording() && (now == gesPaused || now == gesPlaying)) {
        EXPECT_DOUBLE_EQ(h.E().PlaybackRate(), 1.0) << EngineStateName(now) << "\n" << h.Describe();
      }
    }
    h.E().Stop();
    EXPECT_TRUE(h.PumpUntil([&] { return h.E().State() == gesStopped; })) << h.Describe();
    EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  }
}

}  // namespace
}  // namespace flumari::test
