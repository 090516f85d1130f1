// The engine's list of frame consumers: registration, the questions it asks, and the
// farewell of an engine that is destroyed first.
#include <gtest/gtest.h>

#include <memory>

#include "analysis/FlumariAnalysis.h"
#include "engine/FlumariEngine.h"

namespace flumari::test {
namespace {

// A consumer whose answers are plain fields: a test sets them and checks what the engine makes of
// them. PushFrame ignores the frame and takes no reference. Detached is a counter and not a flag,
// so a second farewell would show as 2.
struct FakeConsumer : TGstFrameConsumer {
  bool Active = false;
  bool Ready = false;
  int Detached = 0;
  base::Component Owner;
  bool IsActive() override { return Active; }
  bool IsReady() override { return Ready; }
  bool WantsColor() override { return false; }
  void PushFrame(TGstAnalysisFrame*) override {}
  void EngineDetached() override { ++Detached; }
  base::Component* OwnerComponent() override { return &Owner; }
};

TEST(EngineConsumers, RegistersOnceRemovesQuietlyAndAsksEveryConsumer) {
  FakeConsumer first, second, stranger;  // they outlive the engine that lists them
  TGstEngine engine;
  engine.RemoveFrameConsumer(&stranger);  // not registered: only the update is requested
  engine.AddFrameConsumer(&first);
  // Adding the same pointer again must not make a second entry, or the count below would be 3.
  engine.AddFrameConsumer(&first);
  engine.AddFrameConsumer(&second);
  ASSERT_EQ(engine.FrameConsumerCount(), 2);
  EXPECT_EQ(engine.FrameConsumerOwner(0), &first.Owner);
  EXPECT_EQ(engine.FrameConsumerOwner(1), &second.Owner);
  EXPECT_EQ(engine.FrameConsumerOwner(2), nullptr);

  struct Case {
    bool FirstActive, FirstReady, SecondActive, SecondReady;
  };
  // In the third case one consumer is active and the other is ready, so both questions must be
  // answered yes although neither consumer is both. In the fourth a ready consumer counts although
  // it is not active.
  for (Case c : {Case{false, false, false, false}, Case{false, false, true, false}, Case{true, false, false, true},
                 Case{false, true, false, false}}) {
    first.Active = c.FirstActive;
    first.Ready = c.FirstReady;
    second.Active = c.SecondActive;
    second.Ready = c.SecondReady;
    EXPECT_EQ(engine.AnyConsumerActive(), c.FirstActive || c.SecondActive);
    EXPECT_EQ(engine.AnyConsumerReady(), c.FirstReady || c.SecondReady);
  }

  engine.RemoveFrameConsumer(&first);
  ASSERT_EQ(engine.FrameConsumerCount(), 1);
  EXPECT_EQ(engine.FrameConsumerOwner(0), &second.Owner);
}

TEST(EngineConsumers, ADestroyedEngineTellsEachRegisteredConsumerOnce) {
  // Both live outside the block, so the engine can still call them while it is destroyed at the
  // closing brace, and their counts can be read afterwards.
  FakeConsumer registered, removed;
  {
    TGstEngine engine;
    engine.AddFrameConsumer(&registered);
    engine.AddFrameConsumer(&removed);
    engine.RemoveFrameConsumer(&removed);
  }
  EXPECT_EQ(registered.Detached, 1);
  EXPECT_EQ(removed.Detached, 0);
}

}  // namespace
}  // namespace flumari::test
