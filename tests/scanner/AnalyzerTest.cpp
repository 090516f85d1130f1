// The frame analyser: attaching to an engine, pacing, the worker, deliveries on the
// user-interface thread through the headless pump, and destruction in every state.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AnalysisTestSupport.h"
#include "analysis/FlumariAnalyzer.h"
#include "base/Sync.h"

namespace flumari::test {
namespace {

// A result that counts how many of its kind are alive.
struct CountedResult : TGstAnalyzerItem {
  explicit CountedResult(int64_t number) : Number(number) { ++Alive; }
  ~CountedResult() override { --Alive; }
  int64_t Number;
  static inline std::atomic<int> Alive{0};
};

// What the probe's Analyze does for one frame, by frame number.
struct Step {
  std::string Throw;    // raise this text
  bool Post = true;     // post a result
};

class ProbeAnalyzer : public TGstFrameAnalyzer {
 public:
  using TGstFrameAnalyzer::TGstFrameAnalyzer;
  ~ProbeAnalyzer() override { StopAnalyzer(); }

  std::function<Step(int64_t)> Script = [](int64_t) { return Step{}; };
  std::atomic<bool> Wants{true};
  std::atomic<bool> Colour{false};
  // Reset it to hold the worker; shared, so that a thread opening it may outlive the probe.
  std::shared_ptr<base::Event> Gate = std::make_shared<base::Event>(base::Event::Reset::Manual, true);
  base::Event Entered{base::Event::Reset::Auto};

  std::mutex SeenLock;
  std::vector<int64_t> Analysed;      // frame numbers
  std::vector<uint8_t> FirstPixels;   // of each analysed luma
  std::vector<std::string> Delivered;  // "result n" and "warning text", in delivery order

  void CollectWarnings() {
    OnWarning = [this](TGstFrameAnalyzer* sender, const std::string& text) {
      EXPECT_EQ(sender, this);
      Delivered.push_back("warning " + text);
    };
  }

 protected:
  void Analyze(TGstAnalysisFrame* frame) override {
    Entered.Set();
    Gate->WaitFor(base::kInfinite);
    {
      std::lock_guard<std::mutex> lock(SeenLock);
      Analysed.push_back(frame->FrameNumber);
      FirstPixels.push_back(frame->Luma->IsEmpty() ? 0 : frame->Luma->Pixels[0]);
    }
    Step step = Script(frame->FrameNumber);
    if (step.Post) PostAnalyzerMessage(std::make_unique<CountedResult>(frame->FrameNumber));
    if (!step.Throw.empty()) throw std::runtime_error(step.Throw);
  }
  bool WantsFrames() override { return Wants.load(); }
  bool WantsColorFrames() override { return Colour.load(); }
  void DeliverResult(std::unique_ptr<TGstAnalyzerItem>& item) override {
    Delivered.push_back("result " + std::to_string(dynamic_cast<CountedResult&>(*item).Number));
  }
};

TGstLumaImage Flat(uint8_t value, int32_t size = 8) {
  TGstLumaImage image;
  image.SetSize(size, size);
  std::fill(image.Pixels.begin(), image.Pixels.end(), value);
  return image;
}

class AnalyzerTest : public ::testing::Test {
 protected:
  AnalyzerTest() {
    Analyzer.SetMaxRate(0);
    Analyzer.SetVideoSource(&Source);
    Analyzer.CollectWarnings();
  }
  TGstFrameConsumer& Consumer() { return *Analyzer.Consumer(); }

  // Offers a frame the way the engine does: only when the consumer is ready.
  bool Offer(int64_t number, uint8_t value = 100) {
    if (!Consumer().IsReady()) return false;
    auto frame = FrameOf(Flat(value), number);
    Consumer().PushFrame(frame.get());
    return true;
  }
  // Offers a frame once the worker is idle and waits until it was analysed.
  void AnalyseOne(int64_t number) {
    ASSERT_TRUE(WaitUntil([&] { return Consumer().IsReady(); }));
    ASSERT_TRUE(Offer(number));
    ASSERT_TRUE(WaitUntil([&] { return Consumer().IsReady(); }));
  }

  EngineSource Source;
  ProbeAnalyzer Analyzer;
};

TEST_F(AnalyzerTest, AttachesToTheSourcesEngineAndListsItself) {
  TGstEngine& engine = *Source.Engine;
  EXPECT_EQ(Analyzer.Engine(), &engine);
  ASSERT_EQ(engine.FrameConsumerCount(), 1);
  EXPECT_EQ(engine.FrameConsumerOwner(0), &Analyzer);
  EXPECT_EQ(engine.FrameConsumerOwner(1), nullptr);
  EXPECT_EQ(engine.FrameConsumerOwner(-1), nullptr);
  EXPECT_TRUE(engine.AnyConsumerActive());
  EXPECT_TRUE(engine.AnyConsumerReady());

  Analyzer.SetVideoSource(nullptr);
  EXPECT_EQ(Analyzer.Engine(), nullptr);
  EXPECT_EQ(engine.FrameConsumerCount(), 0);
}

TEST_F(AnalyzerTest, ASourceWithoutTheInterfaceRaisesAndKeepsThePreviousOne) {
  base::Component plain;
  plain.SetName("Label1");
  try {
    Analyzer.SetVideoSource(&plain);
    FAIL() << "no exception";
  } catch (const EGstAnalyzerError& e) {
    EXPECT_STREQ(e.what(), "Label1 cannot give frames for analysis");
  }
  EXPECT_EQ(Analyzer.VideoSource(), &Source);
  EXPECT_EQ(Source.Engine->FrameConsumerCount(), 1);
}

TEST_F(AnalyzerTest, ActivityFollowsActiveAndTheWishForFrames) {
  struct Case {
    bool Active, Wants, Expected;
  };
  for (Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    Analyzer.SetActive(c.Active);
    Analyzer.Wants = c.Wants;
    EXPECT_EQ(Consumer().IsActive(), c.Expected) << c.Active << c.Wants;
    EXPECT_EQ(Consumer().IsReady(), c.Expected) << c.Active << c.Wants;
    EXPECT_EQ(Source.Engine->AnyConsumerActive(), c.Expected);
  }
  Analyzer.Colour = true;
  EXPECT_TRUE(Consumer().WantsColor());
}

TEST_F(AnalyzerTest, TakesOneFrameAtATimeAndIgnoresFramesOfferedWhileBusy) {
  Analyzer.Gate->ResetEvent();
  ASSERT_TRUE(Offer(1));
  ASSERT_TRUE(Analyzer.Entered.WaitFor(10000));  // the worker holds frame 1
  EXPECT_FALSE(Consumer().IsReady());
  auto ignored = FrameOf(Flat(1), 2);
  Consumer().PushFrame(ignored.get());  // offered while busy, against the readiness answer
  EXPECT_EQ(ignored->RefCount.load(), 1);

  Analyzer.Gate->Set();
  ASSERT_TRUE(PumpUntil([&] { return Analyzer.Delivered.size() == 1 && Consumer().IsReady(); }));
  ASSERT_TRUE(Offer(3));
  ASSERT_TRUE(PumpUntil([&] { return Analyzer.Delivered.size() == 2; }));
  EXPECT_EQ(Analyzer.Analysed, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(Analyzer.Delivered, (std::vector<std::string>{"result 1", "result 3"}));
}

TEST_F(AnalyzerTest, MaxRateSpacesAcceptedFramesAndASetterResetsThePause) {
  Analyzer.SetMaxRate(-1);
  EXPECT_EQ(Analyzer.MaxRate(), 0);
  // Rates so low that their pause outlasts the test, the last one beyond every tick.
  for (double rate : {0.001, 1e-300}) {
    SCOPED_TRACE(rate);
    Analyzer.SetMaxRate(rate);
    const size_t delivered = Analyzer.Delivered.size();
    ASSERT_TRUE(Offer(1));
    ASSERT_TRUE(PumpUntil([&] { return Analyzer.Delivered.size() == delivered + 1; }));
    EXPECT_FALSE(Consumer().IsReady());
    Analyzer.SetMaxRate(rate);  // setting it again ends the pause
    // The worker may still be finishing the frame it delivered; the pause itself would last
    // far longer than this wait.
    EXPECT_TRUE(PumpUntil([&] { return Consumer().IsReady(); }));
  }
}

TEST_F(AnalyzerTest, ResultsAndWarningsArriveInOrderAndARepeatedWarningOnce) {
  // Frame n posts result n, then frames 2 to 5 raise the texts A, A, B, A.
  const char* texts[] = {"", "", "A", "A", "B", "A"};
  Analyzer.Script = [&](int64_t n) { return Step{texts[n]}; };
  for (int64_t n = 1; n <= 5; ++n) AnalyseOne(n);
  ASSERT_TRUE(PumpUntil([&] { return Analyzer.Delivered.size() == 8; }));
  EXPECT_EQ(Analyzer.Delivered,
            (std::vector<std::string>{"result 1", "result 2", "warning A", "result 3", "result 4",
                                      "warning B", "result 5", "warning A"}));
  EXPECT_EQ(Analyzer.PendingMessageCount(), 0);
  EXPECT_EQ(CountedResult::Alive.load(), 0);
}

TEST_F(AnalyzerTest, RangeExpansionChoosesWhichFramesAreExpanded) {
  struct Case {
    TGstRangeExpansion Mode;
    bool LimitedCaps;
    uint8_t Pixel;
    uint8_t Seen;
  };
  const Case cases[] = {
      {greOff, true, 16, 16},        {greStream, true, 16, 0},     {greStream, false, 16, 16},
      {grePicture, false, 16, 0},    {grePicture, false, 235, 255}, {grePicture, true, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Mode) << " " << c.LimitedCaps << " " << int(c.Pixel));
    Analyzer.SetRangeExpansion(c.Mode);
    ASSERT_TRUE(WaitUntil([&] { return Consumer().IsReady(); }));
    auto frame = FrameOf(Flat(c.Pixel));
    frame->LimitedRange = c.LimitedCaps;
    Consumer().PushFrame(frame.get());
    ASSERT_TRUE(WaitUntil([&] { return Consumer().IsReady(); }));
    EXPECT_EQ(Analyzer.FirstPixels.back(), c.Seen);
    EXPECT_EQ(frame->Luma->Pixels[0], c.Pixel);  // the delivered frame keeps its pixels
    EXPECT_EQ(frame->RefCount.load(), 1);
  }
}

TEST_F(AnalyzerTest, AFreedSourceDetachesAndClearsTheProperty) {
  auto source = std::make_unique<EngineSource>();
  TGstEngine* engine = source->Engine.get();
  Analyzer.SetVideoSource(source.get());
  EXPECT_EQ(engine->FrameConsumerCount(), 1);
  EXPECT_EQ(Source.Engine->FrameConsumerCount(), 0);
  source.reset();
  EXPECT_EQ(Analyzer.VideoSource(), nullptr);
  EXPECT_EQ(Analyzer.Engine(), nullptr);
}

TEST_F(AnalyzerTest, AnEngineFreedFirstIsForgottenWithoutACall) {
  Source.Engine.reset();
  EXPECT_EQ(Analyzer.Engine(), nullptr);
  Analyzer.SetActive(false);  // would reach the engine if it were remembered
  EXPECT_EQ(Analyzer.VideoSource(), &Source);
}

TEST(AnalyzerLifetime, LoadingDefersTheAttach) {
  EngineSource source;
  ProbeAnalyzer analyzer;
  analyzer.BeginLoading();
  analyzer.SetVideoSource(&source);
  EXPECT_EQ(analyzer.Engine(), nullptr);
  analyzer.EndLoading();
  EXPECT_EQ(analyzer.Engine(), source.Engine.get());
}

TEST(AnalyzerLifetime, DestructionInEveryStateFreesEverything) {
  enum State { Detached, Idle, Pending, Analysing, ResultsQueued };
  for (State state : {Detached, Idle, Pending, Analysing, ResultsQueued}) {
    SCOPED_TRACE(int(state));
    EngineSource source;
    auto frame = FrameOf(Flat(9));
    auto analyzer = std::make_unique<ProbeAnalyzer>();
    const void* identity = analyzer.get();
    std::atomic<bool> analysisDone{false};
    analyzer->Script = [&](int64_t) {
      analysisDone = true;
      return Step{};
    };
    analyzer->SetMaxRate(0);
    TGstFrameConsumer& consumer = *analyzer->Consumer();
    if (state != Detached && state != Pending) analyzer->SetVideoSource(&source);
    std::thread opener;
    switch (state) {
      case Detached:
      case Idle: break;
      case Pending:  // without a worker the frame stays pending
        consumer.PushFrame(frame.get());
        EXPECT_EQ(frame->RefCount.load(), 2);
        break;
      case Analysing:
        analyzer->Gate->ResetEvent();
        consumer.PushFrame(frame.get());
        ASSERT_TRUE(analyzer->Entered.WaitFor(10000));
        // The destructor waits for the running analysis; this thread lets it finish.
        opener = std::thread([gate = analyzer->Gate] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          gate->Set();
        });
        break;
      case ResultsQueued:
        for (int64_t n = 1; n <= 3; ++n) {
          ASSERT_TRUE(WaitUntil([&] { return consumer.IsReady(); }));
          auto f = FrameOf(Flat(1), n);
          consumer.PushFrame(f.get());
        }
        ASSERT_TRUE(WaitUntil([&] { return analyzer->PendingMessageCount() == 3; }));
        EXPECT_TRUE(base::ThreadQueue::Instance().HasPending(identity));
        EXPECT_EQ(CountedResult::Alive.load(), 3);
        break;
    }
    analyzer.reset();
    if (opener.joinable()) opener.join();
    if (state == Analysing) {
      EXPECT_TRUE(analysisDone.load());
    }
    EXPECT_EQ(frame->RefCount.load(), 1);
    EXPECT_EQ(CountedResult::Alive.load(), 0);
    EXPECT_FALSE(base::ThreadQueue::Instance().HasPending(identity));
    EXPECT_EQ(source.Engine->FrameConsumerCount(), 0);
  }
}

}  // namespace
}  // namespace flumari::test
