// Sound played through a PulseAudio server of the test's own, which the test kills while
// the engine plays: the sound goes, the video plays on.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/devices/PulseServer.h"
#include "tests/devices/TestDevices.h"
#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/MediaFiles.h"

namespace flumari {
namespace {

constexpr int64_t kSecond = 1000000000LL;

// The streams that play into the server now, as its own client lists them.
int SinkInputs() {
  FILE* pipe = popen("pactl list short sink-inputs 2>/dev/null", "r");
  if (pipe == nullptr) return -1;
  int lines = 0;
  for (int c; (c = fgetc(pipe)) != EOF;) lines += c == '\n';
  pclose(pipe);
  return lines;
}

TEST(PulseAudioBranch, ServerKilledWhilePlayingDropsOnlyTheSound) {
  test::PulseServer server;
  test::SetTestDevices({});
  test::EngineHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(test::MediaFile(test::MediaKind::MkvH264Aac, 8.0));
  h.E().SetAudioPlayback(true);  // the automatic sink, which finds the server
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() >= kSecond; })) << h.Describe();
  ASSERT_EQ(SinkInputs(), 1) << "the sound does not go to the server";
  const size_t warnings = h.Count(geeWarning);

  server.Kill();
  const int64_t atKill = h.E().Position();
  EXPECT_TRUE(h.PumpUntil([&] { return h.E().Position() >= atKill + 2 * kSecond; }, 8000))
      << "the position stands at " << h.E().Position() << "\n" << h.Describe();
  h.PumpUntil([] { return false; }, 500);
  EXPECT_EQ(h.Count(geeWarning) - warnings, 1u) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  EXPECT_EQ(h.E().State(), gesPlaying);
}

}  // namespace
}  // namespace flumari
