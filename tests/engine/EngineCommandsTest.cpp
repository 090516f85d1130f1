// The engine's properties, commands and events that need no pipeline.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/engine/EngineHarness.h"

namespace flumari {
namespace {

using test::EngineHarness;
using test::ThreadCount;

// Checks what an engine answers without a pipeline: property defaults and limits, state names, and
// commands given before any Play. The property tests use a bare TGstEngine and read values
// straight back. The command tests use EngineHarness, where an answer is recorded only while the
// queue is pumped, so an empty event list means something only after a pump.
TEST(EngineProperties, PlaybackRateIsClampedAndNaNRefused) {
  TGstEngine engine;
  // The accepted range is 0.0625 to 16: 100 comes back as 16, 0.01 and -3 as 0.0625, and 1.5 is
  // kept. One engine runs the rows in order, so NaN meets the 0.0625 left by -3 and must leave
  // that value. All expected values are exact in binary, which allows the plain comparison.
  const std::pair<double, double> cases[] = {{100, 16.0}, {0.01, 0.0625}, {1.5, 1.5}, {-3, 0.0625}, {NAN, 0.0625}};
  for (const auto& [set, expected] : cases) {
    engine.SetPlaybackRate(set);
    EXPECT_EQ(engine.PlaybackRate(), expected) << set;
  }
}

TEST(EngineProperties, StateNames) {
  // The index is the numeric value of the state, so this list must follow the order of the
  // enumeration.
  const char* names[] = {"stopped", "starting", "paused", "playing", "stopping", "reconnecting"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(EngineStateName(static_cast<TGstEngineState>(i)), names[i]);
}

TEST(EngineProperties, DefaultsOfANewEngine) {
  TGstEngine engine;
  EXPECT_EQ(engine.State(), gesStopped);
  EXPECT_EQ(engine.Position(), -1);
  EXPECT_EQ(engine.Duration(), -1);
  EXPECT_EQ(engine.Latency(), -1);
  EXPECT_EQ(engine.AudioSinkDescription(), "autoaudiosink");
  EXPECT_EQ(engine.Volume(), 1.0);
  EXPECT_TRUE(engine.AudioPitchCorrection());
  EXPECT_TRUE(engine.KeepAspectRatio());
  EXPECT_TRUE(engine.MediaKinds().Empty());
}

// Before the first command nothing runs: no thread, no event, no state change.
TEST(EngineCommands, NothingHappensBeforeTheFirstCommand) {
  // Taken before the harness exists, so a thread started by the engine's constructor would be
  // counted too.
  const int before = ThreadCount();
  EngineHarness h;
  h.E().Stop();
  h.E().SetVolume(0.5);
  h.E().SetVideoSize(10, 10);
  h.E().ExposeVideo();
  EXPECT_EQ(ThreadCount(), before);
  h.PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(h.Events.empty());
  h.E().Seek(5000000000, true);  // queues a seek and so starts the thread, but moves nothing
  EXPECT_EQ(h.E().Position(), -1);
  EXPECT_EQ(ThreadCount(), before + 1);
}

TEST(EngineCommands, SnapshotBeforePlayIsAnsweredOnce) {
  EngineHarness h;
  h.E().TakeSnapshot();
  ASSERT_TRUE(h.WaitForKind(geeSnapshot));
  h.PumpUntil([] { return false; }, 100);
  // The extra 100 ms above would let a second answer in. Exactly two events also makes the indexes
  // 0 and 1 below valid.
  ASSERT_EQ(h.Events.size(), 2u) << h.Describe();
  EXPECT_EQ(h.Events[0].Kind, geeWarning);
  EXPECT_EQ(h.Events[0].Message.Text, "Snapshot failed: No video frame is available");
  EXPECT_EQ(h.Events[0].Message.Detail, "");
  EXPECT_FALSE(h.Events[0].Message.Fatal);
  EXPECT_FALSE(h.Events[0].Message.Reconnectable);
  EXPECT_EQ(h.Events[1].Kind, geeSnapshot);
  EXPECT_FALSE(h.Events[1].HasFrame);
  EXPECT_EQ(h.WrongSender, 0);
}

TEST(EngineCommands, RecordingRequestWaitsForThePipeline) {
  EngineHarness h;
  h.E().Recorder().SetFileName("/tmp/flumari-never-written.mkv");
  h.E().StartRecording();
  EXPECT_TRUE(h.E().Recording());
  h.E().StopRecording();
  EXPECT_FALSE(h.E().Recording());
  h.PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(h.Events.empty());
}

// An engine freed while its answers wait for the user-interface thread delivers none.
TEST(EngineCommands, NoHandlerRunsAfterDestruction) {
  EngineHarness h;
  h.E().TakeSnapshot();
  h.E().TakeSnapshot();
  h.E().TakeSnapshot();
  base::ThreadQueue& queue = base::ThreadQueue::Instance();
  // Let the command thread post everything, without delivering it.
  const TGstEngine* engine = h.Engine.get();
  while (queue.PendingCount() < 3) usleep(1000);
  // Nothing has been pumped since the requests, so their answers are still queued when the engine
  // goes. The raw pointer taken earlier now serves only to ask the queue about that engine.
  h.Engine.reset();
  EXPECT_FALSE(queue.HasPending(engine));
  h.PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(h.Events.empty());
}

}  // namespace
}  // namespace flumari
