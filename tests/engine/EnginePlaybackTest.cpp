// The engine against the real GStreamer: states, files, descriptions, bad input, event
// delivery and destruction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari {
namespace {

using test::EngineHarness;
using test::MediaFile;
using test::MediaKind;

void UseTestSource(TGstEngine& engine) { engine.Source().SetKind(gskTest); }

void UseFile(TGstEngine& engine, const std::string& path) {
  engine.Source().SetKind(gskFile);
  engine.Source().SetLocation(path);
}

std::vector<TGstEngineState> S(std::initializer_list<TGstEngineState> states) { return states; }

TEST(EngineStates, PlayPausePlayStop) {
  EngineHarness h;
  UseTestSource(h.E());
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  EXPECT_TRUE(h.E().IsLive());
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkVideo));
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkAudio));
  EXPECT_EQ(h.E().VideoSinkName(), "fakesink");
  h.E().Pause();
  ASSERT_TRUE(h.WaitForState(gesPaused)) << h.Describe();
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  EXPECT_EQ(h.States, S({gesStarting, gesPlaying, gesPaused, gesPlaying, gesStopping, gesStopped}));
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  EXPECT_EQ(h.WrongSender, 0);
  EXPECT_TRUE(h.E().MediaKinds().Empty());
}

// A Play right behind a Pause, and a Play while a paused start is still prerolling, must
// both end playing.
TEST(EngineStates, PlayRightAfterPauseEndsPlaying) {
  for (int run = 0; run < 2; ++run) {
    EngineHarness h;
    UseFile(h.E(), MediaFile(MediaKind::Mp4H264Aac, 2.0));
    h.E().Pause();
    if (run == 1) h.PumpUntil([&] { return !h.States.empty(); });
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    EXPECT_EQ(h.States.front(), gesStarting);
  }
}

TEST(EngineStates, PauseOnAStoppedEngineEndsPaused) {
  EngineHarness h;
  UseFile(h.E(), MediaFile(MediaKind::Mp4H264Aac, 2.0));
  h.E().Pause();
  ASSERT_TRUE(h.WaitForState(gesPaused)) << h.Describe();
  h.PumpUntil([] { return false; }, 300);
  EXPECT_EQ(h.States, S({gesStarting, gesPaused}));
  EXPECT_FALSE(h.E().IsLive());
  EXPECT_TRUE(h.E().Seekable());
  EXPECT_GT(h.E().Duration(), 1900000000);
}

// Each container plays to its end with exactly one end-of-stream and stays playing.
TEST(EngineFiles, EachContainerPlaysToOneEos) {
  for (MediaKind kind : {MediaKind::Mp4H264Aac, MediaKind::MkvH264Aac, MediaKind::OggTheoraVorbis}) {
    EngineHarness h;
    UseFile(h.E(), MediaFile(kind, 1.0));
    h.E().Play();
    ASSERT_TRUE(h.WaitForKind(geeEos)) << h.Describe();
    h.PumpUntil([] { return false; }, 400);
    EXPECT_EQ(h.Count(geeEos), 1u) << h.Describe();
    EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
    EXPECT_EQ(h.E().State(), gesPlaying);
    EXPECT_TRUE(h.E().MediaKinds().Has(gmkVideo));
    EXPECT_TRUE(h.E().MediaKinds().Has(gmkAudio));
    EXPECT_GE(h.E().Position(), 900000000);
  }
}

// A seekable file reports its end even with reconnection on: it has a real end.
TEST(EngineFiles, FileEndIsNoStallWithAutoReconnect) {
  EngineHarness h;
  UseFile(h.E(), MediaFile(MediaKind::MkvH264Aac, 1.0));
  h.E().Source().SetAutoReconnect(true);
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeEos)) << h.Describe();
  EXPECT_EQ(h.Count(geeReconnecting), 0u);
}

TEST(EngineFiles, SeekWhilePausedMovesThePosition) {
  EngineHarness h;
  UseFile(h.E(), MediaFile(MediaKind::Mp4H264Aac, 3.0));
  h.E().Pause();
  ASSERT_TRUE(h.WaitForState(gesPaused)) << h.Describe();
  h.E().Seek(2000000000, true);
  EXPECT_EQ(h.E().Position(), 2000000000);
  h.PumpUntil([] { return false; }, 500);
  EXPECT_EQ(h.E().Position(), 2000000000);
  EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
}

struct BadSource {
  const char* Name;
  TGstSourceKind Kind;
  const char* Location;
  const char* Description;
  const char* Expected;  // the error text, or its beginning when it ends in "*"
};

class EngineBadSource : public testing::TestWithParam<BadSource> {};

// Every rejected outside text ends in one error event with its reason and a stopped engine
// that can play again.
TEST_P(EngineBadSource, ReportsAndRecovers) {
  const BadSource& c = GetParam();
  EngineHarness h;
  h.E().Source().SetKind(c.Kind);
  h.E().Source().SetLocation(c.Location);
  h.E().Source().SetDescription(c.Description);
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeError)) << h.Describe();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  const TGstEngineMessage m = h.OfKind(geeError)[0].Message;
  std::string expected = c.Expected;
  if (!expected.empty() && expected.back() == '*') {
    expected.pop_back();
    EXPECT_EQ(m.Text.substr(0, expected.size()), expected);
    EXPECT_GT(m.Text.size(), expected.size()) << "no reason given";
  } else {
    EXPECT_EQ(m.Text, expected);
  }
  EXPECT_TRUE(m.Fatal);
  EXPECT_EQ(h.E().LastError(), m.Text);
  h.PumpUntil([] { return false; }, 200);
  EXPECT_EQ(h.Count(geeError), 1u) << h.Describe();

  h.Clear();
  UseTestSource(h.E());
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  EXPECT_EQ(h.E().LastError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EngineBadSource,
    testing::Values(
        BadSource{"EmptyFileName", gskFile, "", "", "The source has no location"},
        BadSource{"MissingFile", gskFile, "/nonexistent/flumari/missing.mp4", "", "*"},
        BadSource{"EmptyUri", gskUri, "", "", "The source has no location"},
        BadSource{"UriWithoutScheme", gskUri, "no-scheme-here", "", "Invalid URI: no-scheme-here"},
        BadSource{"UnknownUriScheme", gskUri, "nosuchscheme://x/y", "", "*"},
        BadSource{"EmptyDescription", gskDescription, "", "", "The source has no description"},
        BadSource{"DescriptionWithoutFreePad", gskDescription, "", "videotestsrc ! fakesink",
                  "The source description has no unlinked source pad"},
        BadSource{"UnknownElement", gskDescription, "", "nosuchelement_flumari ! fakesink",
                  "Invalid source description: *"},
        BadSource{"BrokenSyntax", gskDescription, "", "videotestsrc ! ! (", "Invalid source description: *"},
        BadSource{"NoCaptureDevice", gskDevice, "", "", "The source names no capture device"}),
    [](const testing::TestParamInfo<BadSource>& info) { return std::string(info.param.Name); });

// A local file that fails to open: a missing file or one of no known type is final, with or
// without reconnection (opening it again cannot help); an error of a file that exists and
// cannot be read, here a folder, keeps the rule of its code and is retried.
struct LocalFailureCase {
  const char* Name;
  enum { Missing, NoKnownType, Folder } What;
  const char* Text;  // null: the folder's own text
  bool Final;
};

class EngineLocalFailure : public testing::TestWithParam<LocalFailureCase> {};

// The source of a missing file fails while its decoder drops it, so the element that posts
// the error is out of the pipeline by the time the message is read. It is still the
// source's error. Run in a row, since when the element goes is a race.
TEST_P(EngineLocalFailure, FinalOrRetried) {
  const LocalFailureCase& c = GetParam();
  test::TempDir dir;
  std::string path = "/nonexistent/flumari/missing.mp4";
  if (c.What == LocalFailureCase::NoKnownType) {
    path = dir.File("noise.mp4");
    std::mt19937 noise(20);
    std::string bytes(64 * 1024, '\0');
    for (char& b : bytes) b = static_cast<char>(noise());
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  } else if (c.What == LocalFailureCase::Folder) {
    path = dir.MakeDir("folder.mp4");
  }
  const std::string text = c.Text != nullptr ? c.Text : "\"" + path + "\" is a directory.";
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (const bool reconnect : {false, true}) {
      EngineHarness h;
      UseFile(h.E(), path);
      h.E().Source().SetAutoReconnect(reconnect);
      h.E().Source().SetReconnectDelay(0);
      h.E().Source().SetReconnectMaxAttempts(2);
      h.E().Play();
      ASSERT_TRUE(h.WaitForKind(geeError)) << h.Describe();
      ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
      h.PumpUntil([] { return false; }, 50);
      const auto errors = h.OfKind(geeError);
      ASSERT_EQ(errors.size(), 1u) << h.Describe();
      if (!reconnect || c.Final) {
        EXPECT_EQ(errors[0].Message.Text, text) << h.Describe();
        EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
        EXPECT_EQ(h.Count(geeReconnecting), 0u) << h.Describe();
        continue;
      }
      EXPECT_EQ(errors[0].Message.Text, "Giving up after 2 reconnection attempts: " + text)
          << h.Describe();
      EXPECT_EQ(h.Count(geeReconnecting), 2u) << h.Describe();
      for (const auto& warning : h.OfKind(geeWarning)) EXPECT_EQ(warning.Message.Text, text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, EngineLocalFailure,
    testing::Values(LocalFailureCase{"Missing", LocalFailureCase::Missing, "Resource not found.", true},
                    LocalFailureCase{"NoKnownType", LocalFailureCase::NoKnownType,
                                     "Could not determine type of stream.", true},
                    LocalFailureCase{"Folder", LocalFailureCase::Folder, nullptr, false}),
    [](const testing::TestParamInfo<LocalFailureCase>& info) { return std::string(info.param.Name); });

TEST(EngineDescriptions, PadsAreExposedEarlyAndLate) {
  // One always pad.
  {
    EngineHarness h;
    h.E().Source().SetKind(gskDescription);
    h.E().Source().SetDescription("videotestsrc is-live=true");
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    EXPECT_TRUE(h.E().MediaKinds().Has(gmkVideo));
    EXPECT_FALSE(h.E().MediaKinds().Has(gmkAudio));
  }
  // Only sometimes pads: the description succeeds at once and its pads come while starting.
  {
    EngineHarness h;
    h.E().Source().SetKind(gskDescription);
    h.E().Source().SetDescription("filesrc location=\"" + MediaFile(MediaKind::MkvH264Aac, 1.0) +
                                  "\" ! matroskademux name=d d. ! queue ! decodebin d. ! queue ! decodebin");
    h.E().Play();
    ASSERT_TRUE(h.WaitForKind(geeEos)) << h.Describe();
    EXPECT_TRUE(h.E().MediaKinds().Has(gmkVideo));
    EXPECT_TRUE(h.E().MediaKinds().Has(gmkAudio));
    EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  }
  // A pad that is neither audio nor video is ignored with a warning.
  {
    EngineHarness h;
    h.E().Source().SetKind(gskDescription);
    h.E().Source().SetDescription("videotestsrc is-live=true ! fakesink  fakesrc");
    h.E().Play();
    ASSERT_TRUE(h.WaitForKind(geeWarning)) << h.Describe();
    EXPECT_EQ(h.OfKind(geeWarning)[0].Message.Text,
              "A source pad of the description is neither audio nor video and was ignored");
  }
}

// The user-interface thread is busy while the engine plays, pauses and stops (the bus
// thread that posted part of it is freed meanwhile): every event still arrives, in order,
// once.
TEST(EngineEvents, DeliveredInOrderAfterABusyUserInterface) {
  EngineHarness h;
  UseTestSource(h.E());
  h.E().Play();
  auto waitUntil = [&](TGstEngineState state) {
    for (int i = 0; i < 1000 && h.E().State() != state; ++i) usleep(10000);
    ASSERT_EQ(h.E().State(), state);
  };
  waitUntil(gesPlaying);
  h.E().Pause();
  waitUntil(gesPaused);
  h.E().Stop();
  waitUntil(gesStopped);
  EXPECT_TRUE(h.Events.empty());
  h.PumpUntil([] { return false; }, 300);
  EXPECT_EQ(h.States, S({gesStarting, gesPlaying, gesPaused, gesStopping, gesStopped})) << h.Describe();
  for (size_t i = 1; i < h.Events.size(); ++i)
    if (h.Events[i].Kind == geeState) {
      EXPECT_NE(h.Events[i].OldState, h.Events[i].NewState);
    }
}

// A burst of calls ends in the state of the last one.
TEST(EngineStates, ManyFastCallsEndInTheLastState) {
  std::mt19937 random(7);
  for (int round = 0; round < 4; ++round) {
    EngineHarness h;
    UseTestSource(h.E());
    int last = 0;
    for (int i = 0; i < 100; ++i) {
      last = static_cast<int>(random() % 3);
      if (last == 0) h.E().Play();
      if (last == 1) h.E().Pause();
      if (last == 2) h.E().Stop();
    }
    const TGstEngineState expected = last == 0 ? gesPlaying : last == 1 ? gesPaused : gesStopped;
    // The snapshot's answer comes after every earlier command ran; a state the bus thread
    // reports may still follow it.
    h.E().TakeSnapshot();
    ASSERT_TRUE(h.WaitForKind(geeSnapshot)) << h.Describe();
    ASSERT_TRUE(h.PumpUntil([&] { return h.E().State() == expected && h.States.back() == expected; }))
        << "expected " << EngineStateName(expected) << "\n" << h.Describe();
    h.PumpUntil([] { return false; }, 300);
    EXPECT_EQ(h.E().State(), expected);
    EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  }
}

// Destroying the engine in each state returns, and no handler runs afterwards.
TEST(EngineLifetime, DestroyInEveryState) {
  const TGstEngineState targets[] = {gesStopped, gesStarting, gesPaused, gesPlaying, gesReconnecting};
  for (TGstEngineState target : targets) {
    EngineHarness h;
    if (target == gesReconnecting) {
      h.E().Source().SetKind(gskUri);
      h.E().Source().SetLocation("http://127.0.0.1:" + std::to_string(test::FreePort()) + "/none.mp4");
      h.E().Source().SetAutoReconnect(true);
      h.E().Source().SetReconnectDelay(60000);
    } else {
      UseFile(h.E(), MediaFile(MediaKind::Mp4H264Aac, 2.0));
    }
    if (target == gesPaused) h.E().Pause();
    if (target == gesPlaying || target == gesStarting || target == gesReconnecting) h.E().Play();
    if (target == gesStarting) {
      h.PumpUntil([&] { return !h.States.empty(); });
    } else if (target != gesStopped) {
      ASSERT_TRUE(h.WaitForState(target)) << h.Describe();
    }
    const size_t seen = h.Events.size();
    const TGstEngine* engine = h.Engine.get();
    h.Engine.reset();
    EXPECT_FALSE(base::ThreadQueue::Instance().HasPending(engine));
    h.PumpUntil([] { return false; }, 200);
    EXPECT_EQ(h.Events.size(), seen) << EngineStateName(target) << "\n" << h.Describe();
  }
}

// Freed the moment it plays, while the follow-up commands still run: the destructor's stop
// must always run, or the pipeline would be dropped while playing and crash.
TEST(EngineLifetime, DestroyRightAfterPlaying) {
  for (int i = 0; i < 100; ++i) {
    EngineHarness h;
    UseTestSource(h.E());
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    h.Engine.reset();
  }
}

// An H.264 MPEG-TS made by ffmpeg whose video packets after the first key frame carry
// garbage: h264parse warns "Could not decode stream." for nearly every frame.
std::string BrokenH264Stream(const test::TempDir& dir) {
  const std::string clean = dir.File("clean.ts");
  test::ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=320x240:rate=30", "-t", "4", "-c:v", "libx264", "-g", "30", "-bsf:v",
                             "h264_mp4toannexb", "-f", "mpegts", clean},
                            {dir.File("ffmpeg.log"), {}, {}});
  const auto status = ffmpeg.Wait(30000);
  if (!status || !status->Success()) throw test::FixtureError("ffmpeg failed: " + ffmpeg.LogTail());
  std::string ts = test::ReadFile(clean);
  std::mt19937 random(2);
  const unsigned char garbage[] = {0, 0, 1, 0x65, 0xff};
  for (size_t at = 188 * 20; at + 188 <= ts.size(); at += 188) {
    const unsigned pid = ((unsigned(ts[at + 1]) & 0x1f) << 8) | (unsigned char)ts[at + 2];
    const bool unitStart = (ts[at + 1] & 0x40) != 0;
    if (pid != 0x100 || unitStart) continue;
    for (size_t i = at + 4; i < at + 188; ++i) ts[i] = static_cast<char>(garbage[random() % 5]);
  }
  const std::string broken = dir.File("broken.ts");
  test::WriteFile(broken, ts);
  return broken;
}

// One element's identical warnings, about 25 a second here, reach the user-interface thread
// once a second, each saying how many repeats it stands for.
TEST(EngineWarnings, RepeatsOfOneElementAreFolded) {
  test::TempDir dir;
  EngineHarness h;
  UseFile(h.E(), BrokenH264Stream(dir));
  h.E().Play();
  ASSERT_TRUE(h.PumpUntil([&] { return h.Count(geeEos) + h.Count(geeError) > 0; }, 20000)) << h.Describe();
  std::vector<test::SeenEvent> decode;
  for (const auto& w : h.OfKind(geeWarning))
    if (w.Message.Text.rfind("Could not decode stream.", 0) == 0) decode.push_back(w);
  ASSERT_GE(decode.size(), 2u) << h.Describe();
  EXPECT_LE(decode.size(), 7u) << h.Describe();
  EXPECT_EQ(decode[0].Message.Text, "Could not decode stream.");
  const std::string folded = " repeats of this warning folded)";
  const std::string& later = decode[1].Message.Text;
  EXPECT_EQ(later.rfind("Could not decode stream. (", 0), 0u) << later;
  EXPECT_TRUE(later.size() > folded.size() && later.compare(later.size() - folded.size(), folded.size(), folded) == 0)
      << later;
  for (const auto& w : decode) EXPECT_EQ(w.Message.SourcePath, decode[0].Message.SourcePath);
}

}  // namespace
}  // namespace flumari
