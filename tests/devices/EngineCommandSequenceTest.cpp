// Commands in sequence on an engine whose sound goes to a PulseAudio server of the test's own:
// a long pause before the first PLAYING, a live stream without a video output, the sound
// server killed under it, and seeded random sequences checked after every step.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/devices/PulseServer.h"
#include "tests/devices/TestDevices.h"
#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari {
namespace {

using test::EngineHarness;

constexpr int64_t kSecond = 1000000000LL;
// How soon after the engine reports playing the position must move; a live stream gets its
// own latency on top.
constexpr uint32_t kMoveWithinMs = 500;
constexpr int32_t kRtspLatencyMs = 200;

// The streams that play into the server now, as its own client lists them.
int SinkInputs() {
  FILE* pipe = popen("pactl list short sink-inputs 2>/dev/null", "r");
  if (pipe == nullptr) return -1;
  int lines = 0;
  for (int c; (c = fgetc(pipe)) != EOF;) lines += c == '\n';
  pclose(pipe);
  return lines;
}

bool StallWarned(const EngineHarness& h) {
  for (const auto& e : h.OfKind(geeWarning))
    if (e.Message.Text.rfind("No data received for ", 0) == 0) return true;
  return false;
}

void Idle(EngineHarness& h, uint32_t ms) { h.PumpUntil([] { return false; }, ms); }

// The position moves past `from` within `ms`.
bool Moves(EngineHarness& h, int64_t from, uint32_t ms) {
  return h.PumpUntil([&] { return h.E().Position() > from; }, ms);
}

void UseFile(TGstEngine& engine, double seconds) {
  engine.Source().SetKind(gskFile);
  engine.Source().SetLocation(test::FfmpegMediaFile(test::FfmpegMediaKind::Mp4H264Aac, seconds));
}

void UseRtsp(TGstEngine& engine, const test::RtspServer& server, TGstRtspTransport transport) {
  engine.Source().SetKind(gskUri);
  engine.Source().SetLocation(server.Url());
  engine.Source().SetRtspTransport(transport);
  engine.Source().SetLatency(kRtspLatencyMs);
}

void WatchStalls(TGstEngine& engine) {
  engine.Source().SetAutoReconnect(true);
  engine.Source().SetStallTimeout(2000);
  engine.Source().SetReconnectDelay(200);
}

// --- A long pause before the first PLAYING ---

enum class FirstPause { PausedStart, PauseWhileStarting };

struct FirstPauseCase {
  const char* Name;
  FirstPause How;
};

class EngineFirstPause : public testing::TestWithParam<FirstPauseCase> {};

// The sound sink prerolled and then waited longer than the stall time-out before its first
// PLAYING: Play resumes at once, with sound, and nothing is taken for a stall.
TEST_P(EngineFirstPause, PlayResumesAtOnce) {
  test::PulseServer server;
  test::SetTestDevices({});
  EngineHarness h;
  UseFile(h.E(), 30.0);
  WatchStalls(h.E());
  h.E().SetAudioPlayback(true);
  if (GetParam().How == FirstPause::PausedStart) {
    h.E().Stop();
    h.E().Pause();
  } else {
    h.E().Play();
    h.E().Pause();
  }
  ASSERT_TRUE(h.WaitForState(gesPaused)) << h.Describe();
  Idle(h, 3000);
  const int64_t paused = h.E().Position();
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 3000)) << h.Describe();
  EXPECT_TRUE(Moves(h, paused, kMoveWithinMs)) << "the position stands at " << h.E().Position() << "\n"
                                               << h.Describe();
  EXPECT_TRUE(Moves(h, paused + kSecond, 3000)) << h.Describe();
  EXPECT_EQ(SinkInputs(), 1) << "the sound does not go to the server";
  EXPECT_FALSE(StallWarned(h)) << h.Describe();
  EXPECT_EQ(h.Count(geeReconnecting), 0u) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

INSTANTIATE_TEST_SUITE_P(Starts, EngineFirstPause,
                         testing::Values(FirstPauseCase{"PausedStart", FirstPause::PausedStart},
                                         FirstPauseCase{"PauseWhileStarting", FirstPause::PauseWhileStarting}),
                         [](const testing::TestParamInfo<FirstPauseCase>& info) { return std::string(info.param.Name); });

// --- A live stream without a video output (the engine's default) ---

struct LiveCase {
  const char* Name;
  TGstRtspTransport Transport;
  bool Sound;
};

class EngineLiveWithoutVideo : public testing::TestWithParam<LiveCase> {};

TEST_P(EngineLiveWithoutVideo, PauseIsReportedAndPlayResumes) {
  const LiveCase& c = GetParam();
  test::PulseServer sound;
  test::SetTestDevices({});
  test::RtspServer server;
  EngineHarness h;
  UseRtsp(h.E(), server, c.Transport);
  WatchStalls(h.E());
  h.E().SetAudioPlayback(c.Sound);
  ASSERT_EQ(h.E().VideoOutput(), gvoNone);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe() << server.LogTail();
  ASSERT_TRUE(Moves(h, kSecond / 2, 10000)) << h.Describe();
  for (int round = 0; round < 2; ++round) {
    h.E().Pause();
    ASSERT_TRUE(h.WaitForState(gesPaused, 5000)) << "round " << round << "\n" << h.Describe();
    Idle(h, 1500);
    const int64_t paused = h.E().Position();
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying, 5000)) << "round " << round << "\n" << h.Describe();
    EXPECT_TRUE(Moves(h, paused, kMoveWithinMs + kRtspLatencyMs)) << "round " << round << ": the position stands at "
                                                                   << h.E().Position() << "\n" << h.Describe();
    EXPECT_TRUE(Moves(h, paused + kSecond, 4000)) << "round " << round << "\n" << h.Describe();
  }
  EXPECT_FALSE(StallWarned(h)) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineLiveWithoutVideo,
                         testing::Values(LiveCase{"Udp", grtUdp, false}, LiveCase{"Tcp", grtTcp, false},
                                         LiveCase{"UdpWithSound", grtUdp, true}, LiveCase{"TcpWithSound", grtTcp, true}),
                         [](const testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.Name); });

// The sound server dies under a live stream without a video output: the sound goes with its
// warning, the position goes on, and the command thread answers at once.
TEST(EngineLiveWithoutVideo, SoundServerKilledPlaybackGoesOn) {
  test::PulseServer sound;
  test::SetTestDevices({});
  test::RtspServer server;
  EngineHarness h;
  UseRtsp(h.E(), server, grtUdp);
  h.E().SetAudioPlayback(true);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe() << server.LogTail();
  ASSERT_TRUE(Moves(h, kSecond, 10000)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([] { return SinkInputs() == 1; }, 5000)) << "the sound does not go to the server";
  const size_t warnings = h.Count(geeWarning);

  sound.Kill();
  ASSERT_TRUE(h.WaitForKind(geeWarning, warnings + 1, 8000)) << h.Describe();
  const int64_t atWarning = h.E().Position();
  h.E().TakeSnapshot();
  EXPECT_TRUE(h.WaitForKind(geeSnapshot, 1, 1500)) << "the command thread is held up\n" << h.Describe();
  EXPECT_TRUE(Moves(h, atWarning + 2 * kSecond, 8000)) << "the position stands at " << h.E().Position() << "\n"
                                                        << h.Describe();
  Idle(h, 500);
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  EXPECT_EQ(h.E().State(), gesPlaying);
}

// --- Rates with pitch correction ---

// A rate change while playing with sound through the pitch corrector, then an accurate seek at
// that rate: playback goes on at the rate, and a Pause is reported.
TEST(EngineRateWithSound, PlaysOnAtEveryRate) {
  test::PulseServer sound;
  test::SetTestDevices({});
  EngineHarness h;
  UseFile(h.E(), 60.0);
  h.E().SetVideoOutput(gvoFrames);
  h.E().SetAudioPlayback(true);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_TRUE(Moves(h, kSecond / 2, 5000)) << h.Describe();
  for (double rate : {0.5, 2.0, 1.5}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    h.E().SetPlaybackRate(rate);
    Idle(h, 500);
    const int64_t changed = h.E().Position();
    EXPECT_TRUE(Moves(h, changed + static_cast<int64_t>(rate * kSecond / 2), 2000)) << "the position stands at "
                                                                                     << h.E().Position();
    h.E().Seek(h.E().Position() + kSecond, true);
    Idle(h, 500);
    const int64_t sought = h.E().Position();
    EXPECT_TRUE(Moves(h, sought + static_cast<int64_t>(rate * kSecond / 2), 2000)) << "the position stands at "
                                                                                    << h.E().Position();
  }
  h.E().Pause();
  EXPECT_TRUE(h.WaitForState(gesPaused, 5000)) << h.Describe();
  EXPECT_EQ(SinkInputs(), 1) << "the sound does not go to the server";
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

// --- Seeded random sequences ---

enum class SequenceSource { File, TestSource, Rtsp };

struct SequenceCase {
  const char* Name;
  SequenceSource Source;
  TGstVideoOutput Output;
};

class EngineCommandSequence : public testing::TestWithParam<SequenceCase> {};

enum class Step { Play, Pause, Stop, Seek, Rate, Track };

const char* StepName(Step step) {
  static constexpr const char* kNames[] = {"Play", "Pause", "Stop", "Seek", "Rate", "Track"};
  return kNames[static_cast<int>(step)];
}

// FLUMARI_SEQUENCE_SEED replays a failed run; otherwise each case has its own fixed seed.
uint32_t SequenceSeed(const std::string& caseName) {
  if (const char* text = getenv("FLUMARI_SEQUENCE_SEED"); text != nullptr && *text != '\0')
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  uint32_t seed = 2027;
  for (char c : caseName) seed = seed * 31 + static_cast<unsigned char>(c);
  return seed;
}

// After every step: a Play moves the position, every Pause is reported, Stop ends in stopped,
// and at no time is a stall warned, a reconnection made or an error reported.
TEST_P(EngineCommandSequence, InvariantsHoldAfterEveryStep) {
  const SequenceCase& c = GetParam();
  const uint32_t seed = SequenceSeed(c.Name);
  std::printf("sequence seed %u (FLUMARI_SEQUENCE_SEED=%u replays it)\n", seed, seed);
  std::mt19937 random(seed);
  test::PulseServer sound;
  test::SetTestDevices({});
  std::unique_ptr<test::RtspServer> server;
  EngineHarness h;
  const bool live = c.Source != SequenceSource::File;
  switch (c.Source) {
    case SequenceSource::File: UseFile(h.E(), 60.0); break;
    case SequenceSource::TestSource: h.E().Source().SetKind(gskTest); break;
    case SequenceSource::Rtsp:
      server = std::make_unique<test::RtspServer>();
      UseRtsp(h.E(), *server, grtUdp);
      break;
  }
  WatchStalls(h.E());
  h.E().SetAudioPlayback(true);
  h.E().SetVideoOutput(c.Output);
  const uint32_t moveMs = kMoveWithinMs + (c.Source == SequenceSource::Rtsp ? kRtspLatencyMs : 0);

  std::string trail;
  for (int i = 0; i < 14; ++i) {
    // Play and Pause come most often: the faults lie in what comes between them.
    static constexpr Step kSteps[] = {Step::Play, Step::Play, Step::Pause, Step::Pause, Step::Stop,
                                      Step::Seek, Step::Rate, Step::Track};
    const Step step = kSteps[random() % std::size(kSteps)];
    const uint32_t dwellMs = random() % 1500;
    trail += std::string(StepName(step)) + "/" + std::to_string(dwellMs) + " ";
    SCOPED_TRACE("seed " + std::to_string(seed) + ", steps " + trail);
    const TGstEngineState before = h.E().State();
    switch (step) {
      case Step::Play: {
        h.E().Play();
        ASSERT_TRUE(h.WaitForState(gesPlaying, before == gesStopped ? 20000 : 5000)) << h.Describe();
        const size_t eos = h.Count(geeEos);
        const int64_t at = h.E().Position();
        // A fresh live start shows no position until its first data.
        const uint32_t within = before == gesStopped && live ? 5000 : moveMs;
        const bool moved = Moves(h, at, within);
        if (h.Count(geeEos) == eos) {
          EXPECT_TRUE(moved) << "the position stands at " << h.E().Position() << "\n" << h.Describe();
        }
        break;
      }
      case Step::Pause:
        h.E().Pause();
        ASSERT_TRUE(h.WaitForState(gesPaused, before == gesStopped ? 20000 : 5000)) << h.Describe();
        break;
      case Step::Stop:
        h.E().Stop();
        ASSERT_TRUE(h.WaitForState(gesStopped, 10000)) << h.Describe();
        break;
      case Step::Seek:
        h.E().Seek(static_cast<int64_t>(random() % 20) * kSecond, random() % 2 == 0);
        break;
      case Step::Rate: {
        static constexpr double kRates[] = {0.5, 1.0, 1.5, 2.0};
        h.E().SetPlaybackRate(kRates[random() % std::size(kRates)]);
        break;
      }
      case Step::Track: {
        const TGstMediaKind kind = random() % 2 == 0 ? gmkAudio : gmkVideo;
        const int32_t count = h.E().TrackCount(kind);
        h.E().SetSelectedTrack(kind, count > 0 ? static_cast<int32_t>(random() % count) : 0);
        break;
      }
    }
    Idle(h, dwellMs);
    // Seeks, rates and tracks leave the state as it was.
    if (step == Step::Seek || step == Step::Rate || step == Step::Track) {
      EXPECT_EQ(h.E().State(), before) << h.Describe();
    }
    ASSERT_FALSE(StallWarned(h)) << h.Describe();
    ASSERT_EQ(h.Count(geeReconnecting), 0u) << h.Describe();
    ASSERT_EQ(h.Count(geeError), 0u) << h.Describe();
  }
  h.E().Stop();
  EXPECT_TRUE(h.WaitForState(gesStopped, 10000)) << h.Describe();
}

std::vector<SequenceCase> SequenceCases() {
  std::vector<SequenceCase> cases;
  static constexpr const char* kNames[3][3] = {{"FileNone", "FileOverlay", "FileFrames"},
                                               {"TestSourceNone", "TestSourceOverlay", "TestSourceFrames"},
                                               {"RtspNone", "RtspOverlay", "RtspFrames"}};
  for (int s = 0; s < 3; ++s)
    for (int o = 0; o < 3; ++o)
      cases.push_back({kNames[s][o], static_cast<SequenceSource>(s), static_cast<TGstVideoOutput>(o)});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SourcesAndOutputs, EngineCommandSequence, testing::ValuesIn(SequenceCases()),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace flumari
