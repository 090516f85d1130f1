// Sound and tracks against the real GStreamer: the audio branch writes raw samples into a
// file that the tests measure; track switching, volume, mute, rate with and without pitch
// correction, branches toggled on a live source, and buffering over slow HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/Tick.h"
#include "tests/engine/AudioCapture.h"
#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari {
namespace {

using test::EngineHarness;
using test::MediaFile;
using test::MediaKind;

constexpr int64_t kSecond = 1000000000LL;

// An engine whose sound goes into a file of the test's own folder.
struct SoundEngine : EngineHarness {
  explicit SoundEngine(const std::string& file) {
    Capture = Dir.File("sound.raw");
    E().SetAudioSinkDescription(test::CaptureSinkDescription(Capture));
    E().SetAudioPlayback(true);
    E().Source().SetKind(gskFile);
    E().Source().SetLocation(file);
  }
  // The last `seconds` of what was written.
  std::vector<int16_t> Heard(double seconds) { return test::Tail(test::ReadSamples(Capture), seconds); }
  bool PlayFor(uint32_t ms) {
    E().Play();
    if (!WaitForState(gesPlaying)) return false;
    PumpUntil([] { return false; }, ms);
    return true;
  }
  test::TempDir Dir;
  std::string Capture;
};

bool HasWarningStarting(const EngineHarness& h, const std::string& prefix) {
  for (const test::SeenEvent& e : h.OfKind(geeWarning))
    if (e.Message.Text.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(EngineTracks, TwoAudioTracksAreListedAndSwitchedInPlace) {
  SoundEngine h(MediaFile(MediaKind::MkvTwoAudioTracks, 8.0));
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().TrackCount(gmkAudio) == 2; })) << h.Describe();
  EXPECT_EQ(h.E().TrackCount(gmkVideo), 1);
  const TGstTrackInfo first = h.E().TrackInfo(gmkAudio, 0), second = h.E().TrackInfo(gmkAudio, 1);
  EXPECT_TRUE(first.Linked);
  EXPECT_FALSE(second.Linked);
  EXPECT_EQ(first.Language, "en");
  EXPECT_EQ(second.Language, "de");
  EXPECT_EQ(TrackDescription(first).rfind("Tone440, en, ", 0), 0u) << TrackDescription(first);
  EXPECT_EQ(TrackDescription(second).rfind("Tone1000, de, ", 0), 0u) << TrackDescription(second);
  EXPECT_NE(TrackDescription(second).find("48 kHz"), std::string::npos) << TrackDescription(second);
  EXPECT_EQ(h.E().TrackInfo(gmkAudio, 7).Index, -1);
  EXPECT_EQ(h.E().TrackInfo(gmkAudio, 7).Kind, gmkAudio);

  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() >= 3 * kSecond; })) << h.Describe();
  EXPECT_NEAR(test::ToneHz(h.Heard(0.5)), 440, 10);
  const size_t mark = h.States.size();
  h.E().SetSelectedTrack(gmkAudio, 1);
  ASSERT_TRUE(h.PumpUntil([&] { return h.States.size() > mark && h.States.back() == gesPlaying; })) << h.Describe();
  const auto states = h.OfKind(geeState);
  EXPECT_GE(states.back().PositionAtEvent, 3 * kSecond - kSecond / 10) << "the restart resumes where it was";
  h.PumpUntil([] { return false; }, 1000);
  EXPECT_GE(h.E().Position(), 3 * kSecond);
  EXPECT_NEAR(test::ToneHz(h.Heard(0.5)), 1000, 20);
  EXPECT_TRUE(h.E().TrackInfo(gmkAudio, 1).Linked);
  EXPECT_FALSE(h.E().TrackInfo(gmkAudio, 0).Linked);
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

TEST(EngineTracks, SelectionOutOfRangeLinksTheFirstTrack) {
  SoundEngine h(MediaFile(MediaKind::MkvTwoAudioTracks, 2.0));
  h.E().SetSelectedTrack(gmkAudio, 5);
  h.E().SetSelectedTrack(gmkVideo, -3);
  EXPECT_EQ(h.E().SelectedTrack(gmkVideo), 0);
  ASSERT_TRUE(h.PlayFor(600)) << h.Describe();
  EXPECT_EQ(h.E().SelectedTrack(gmkAudio), 5);
  EXPECT_TRUE(h.E().TrackInfo(gmkAudio, 0).Linked);
  EXPECT_NEAR(test::ToneHz(h.Heard(0.3)), 440, 10);
  EXPECT_EQ(h.States, (std::vector<TGstEngineState>{gesStarting, gesPlaying})) << "no restart";
}

struct PitchCase {
  const char* Name;
  bool Pitch;
  double SampleRateFactor;  // samples written per second of playing, against 1x
};

class EngineRate : public testing::TestWithParam<PitchCase> {};

// The capture sink takes the samples as they come: with pitch correction they are stretched
// back to real time at the tone's own pitch; without it, twice as many arrive per second.
TEST_P(EngineRate, DoubleSpeedWithAndWithoutPitchCorrection) {
  SoundEngine h(MediaFile(MediaKind::MkvTwoAudioTracks, 10.0));
  h.E().SetSelectedTrack(gmkAudio, 1);
  h.E().SetAudioPitchCorrection(GetParam().Pitch);
  ASSERT_TRUE(h.PlayFor(300)) << h.Describe();
  h.E().SetPlaybackRate(2.0);
  const int64_t start = h.E().Position();
  h.PumpUntil([] { return false; }, 500);
  const size_t before = test::ReadSamples(h.Capture).size();
  const uint64_t from = base::TickMs();
  h.PumpUntil([] { return false; }, 1000);
  const double perSecond = (test::ReadSamples(h.Capture).size() - before) * 1000.0 / (base::TickMs() - from);
  EXPECT_NEAR(perSecond / test::kCaptureRate, GetParam().SampleRateFactor, 0.15);
  EXPECT_NEAR(test::ToneHz(h.Heard(0.4)), 1000, 20);
  EXPECT_GT(h.E().Position() - start, 2 * kSecond) << "the stream runs at twice its speed";
  EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
}

INSTANTIATE_TEST_SUITE_P(Pitch, EngineRate,
                         testing::Values(PitchCase{"Corrected", true, 1.0}, PitchCase{"Uncorrected", false, 2.0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(EngineAudio, VolumeHalvesTheLevelAndMuteSilences) {
  struct Case {
    double Volume;
    bool Muted;
    double Level = 0;
  } cases[] = {{1.0, false}, {0.5, false}, {1.0, true}};
  for (Case& c : cases) {
    SoundEngine h(MediaFile(MediaKind::Mp4H264Aac, 4.0));
    h.E().SetVolume(c.Volume);
    h.E().SetMuted(c.Muted);
    ASSERT_TRUE(h.PlayFor(800)) << h.Describe();
    const std::vector<int16_t> heard = h.Heard(0.4);
    ASSERT_GT(heard.size(), 4800u);
    c.Level = test::RmsDb(heard);
  }
  EXPECT_NEAR(cases[1].Level - cases[0].Level, -6.02, 0.3);
  EXPECT_LT(cases[2].Level, -150) << "mute gives silence";
}

TEST(EngineAudio, VolumeChangesWhilePlaying) {
  SoundEngine h(MediaFile(MediaKind::Mp4H264Aac, 4.0));
  ASSERT_TRUE(h.PlayFor(600)) << h.Describe();
  const double full = test::RmsDb(h.Heard(0.3));
  h.E().SetVolume(0.25);
  h.PumpUntil([] { return false; }, 600);
  EXPECT_NEAR(test::RmsDb(h.Heard(0.3)) - full, -12.04, 0.5);
}

TEST(EngineAudio, SinkDescriptionThatDoesNotParseWarnsAndPlaysOn) {
  EngineHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(MediaFile(MediaKind::Mp4H264Aac, 2.0));
  h.E().SetAudioSinkDescription("nosuchsink_flumari ! fakesink");
  h.E().SetAudioPlayback(true);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return h.Count(geeWarning) > 0; })) << h.Describe();
  EXPECT_TRUE(HasWarningStarting(h, "Audio playback is not available: Invalid branch description: ")) << h.Describe();
  EXPECT_TRUE(h.WaitForKind(geeEos)) << "playback goes on without sound\n" << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

// A sink that never prerolls must not keep the start from completing.
TEST(EngineAudio, SinkThatNeverBecomesReadyIsDroppedAfterTheDeadline) {
  EngineHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(MediaFile(MediaKind::Mp4H264Aac, 10.0));
  h.E().SetAudioSinkDescription("valve drop=true ! fakesink");
  h.E().SetAudioPlayback(true);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 15000)) << h.Describe();
  EXPECT_TRUE(HasWarningStarting(h, "The audio sink did not become ready in time")) << h.Describe();
  h.PumpUntil([] { return false; }, 500);
  EXPECT_GT(h.E().Position(), 0) << "the pipeline runs on the system clock";
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

// A sink that fails while playing takes only the sound with it: one warning, the branch is
// dropped, and the video plays on to the end of the file on the system clock.
TEST(EngineAudio, SinkThatFailsWhilePlayingIsDroppedAndTheVideoPlaysOn) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    EngineHarness h;
    h.E().Source().SetKind(gskFile);
    h.E().Source().SetLocation(MediaFile(MediaKind::Mp4H264Aac, 3.0));
    // About half a second of sound, then the branch's element fails as a broken sink does.
    h.E().SetAudioSinkDescription("identity error-after=25 ! fakesink sync=true");
    h.E().SetAudioPlayback(true);
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    h.PumpUntil([&] { return h.Count(geeEos) > 0 || h.Count(geeError) > 0; }, 15000);
    ASSERT_EQ(h.Count(geeEos), 1u) << h.Describe();
    EXPECT_GE(h.E().Position(), 2 * kSecond) << h.Describe();
    EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
    const auto warnings = h.OfKind(geeWarning);
    ASSERT_EQ(warnings.size(), 1u) << h.Describe();
    EXPECT_EQ(warnings[0].Message.Text, "Failed after iterations as requested.");
    EXPECT_EQ(h.States.back(), gesPlaying) << h.Describe();
  }
}

// Audio switched on while playing a file started without it rebuilds at the position.
TEST(EngineAudio, SwitchedOnWhilePlayingAFileRestartsInPlace) {
  SoundEngine h(MediaFile(MediaKind::Mp4H264Aac, 6.0));
  h.E().SetAudioPlayback(false);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() >= kSecond; })) << h.Describe();
  h.E().SetAudioPlayback(true);
  ASSERT_TRUE(h.PumpUntil([&] { return h.States.size() >= 4 && h.States.back() == gesPlaying; })) << h.Describe();
  EXPECT_GE(h.OfKind(geeState).back().PositionAtEvent, kSecond - kSecond / 10);
  h.PumpUntil([] { return false; }, 600);
  EXPECT_NEAR(test::ToneHz(h.Heard(0.3)), 440, 10);
}

// Opening and dropping the audio branch of a live source happens in place, between
// buffers, without holding up the video.
TEST(EngineAudio, TogglingOnALiveSourceLeavesNoGapInTheFrames) {
  EngineHarness h;
  test::TempDir dir;
  h.E().Source().SetKind(gskTest);
  h.E().SetAudioSinkDescription(test::CaptureSinkDescription(dir.File("sound.raw")));
  h.E().SetVideoOutput(gvoFrames);
  h.E().SetVideoSize(320, 180);
  TGstVideoFrame frame;
  std::vector<int64_t> stamps;
  h.E().OnFrameReady = [&](void*) {
    if (h.E().FrameBuffer().Fetch(frame)) stamps.push_back(frame.Timestamp);
  };
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.PumpUntil([] { return false; }, 300);
  const int64_t storedBefore = h.E().FrameBuffer().FrameCount();
  const uint64_t started = base::TickMs();
  for (int i = 0; i < 20; ++i) {
    h.E().SetAudioPlayback(i % 2 == 0);
    h.PumpUntil([] { return false; }, 150);
  }
  const uint64_t elapsed = base::TickMs() - started;
  const int64_t stored = h.E().FrameBuffer().FrameCount() - storedBefore;
  EXPECT_EQ(h.States, (std::vector<TGstEngineState>{gesStarting, gesPlaying})) << h.Describe();
  EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
  // Every frame of the live source arrived: none was held back or dropped on the way.
  EXPECT_GE(stored, int64_t(elapsed * 30 / 1000) - 3) << elapsed << " ms";
  constexpr int64_t kPeriod = kSecond / 30;
  int64_t widest = 0;
  for (size_t i = 1; i < stamps.size(); ++i) widest = std::max(widest, stamps[i] - stamps[i - 1]);
  EXPECT_LE(widest, 2 * kPeriod);
}

TEST(EngineBuffering, SlowHttpPausesAndResumes) {
  const std::string file = MediaFile(MediaKind::MkvH264Aac, 6.0);
  test::HttpServerOptions options;
  options.root = test::MediaCacheDir();
  // Slower than the stream needs, so the buffer runs dry while playing.
  options.slowBytesPerSecond = 40 * 1024;
  test::HttpServer server(options);
  EngineHarness h;
  h.E().Source().SetKind(gskUri);
  h.E().Source().SetLocation(server.SlowUrl(std::filesystem::path(file).filename().string()));
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
  const size_t mark = h.Events.size();
  auto bufferingSince = [&](size_t from, bool low) {
    for (size_t i = from; i < h.Events.size(); ++i)
      if (h.Events[i].Kind == geeBuffering && (h.Events[i].Percent < 100) == low) return i;
    return size_t(0);
  };
  ASSERT_TRUE(h.PumpUntil([&] { return bufferingSince(mark, true) != 0; }, 20000)) << h.Describe();
  const size_t low = bufferingSince(mark, true);
  // Held while the buffer refills: the position stands still.
  h.PumpUntil([] { return false; }, 250);
  const int64_t held = h.E().Position();
  const bool stillLow = bufferingSince(low, false) == 0;
  h.PumpUntil([] { return false; }, 450);
  if (stillLow && bufferingSince(low, false) == 0) {
    EXPECT_EQ(h.E().Position(), held);
  }
  ASSERT_TRUE(h.PumpUntil([&] { return bufferingSince(low, false) != 0; }, 20000)) << h.Describe();
  const int64_t resumed = h.E().Position();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() > resumed + kSecond / 4; }, 10000))
      << "playing again\n" << h.Describe();
  EXPECT_EQ(h.States.back(), gesPlaying);
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

}  // namespace
}  // namespace flumari
