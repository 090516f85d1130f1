// The wait of a recording branch for its streams to reach the cut: woken by the probes'
// progress signal, with its time-outs. No GStreamer: the pads are the records the probes
// write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/Tick.h"
#include "recording/FlumariRecordStart.h"

namespace flumari {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kCut = 5'000'000'000;

// A branch of a started file with a video and an audio stream, both short of the cut.
struct CutBranch {
  CutBranch() {
    auto owned = std::make_unique<TGstRecordStart>();
    start = owned.get();
    start->Started = true;
    branch.Data = std::move(owned);
    for (TGstMediaKind kind : {gmkVideo, gmkAudio}) {
      auto item = std::make_unique<TGstBranchPadItem>();
      item->Branch = &branch;
      item->Kind = kind;
      item->LastRunningTime = 4'000'000'000;
      branch.Pads.push_back(std::move(item));
    }
  }
  // What the buffer probe does with a buffer of this running time.
  void Buffer(size_t pad, int64_t runningTime) {
    {
      base::RecursiveGuard lock(start->Lock);
      branch.Pads[pad]->LastRunningTime = runningTime;
    }
    start->Progress.Set();
  }
  bool Wait(uint64_t deadlineMs, uint64_t stallMs, const std::function<bool(uint64_t&)>& keepWaiting) {
    return WaitForCutProgress(&branch, start, kCut, base::TickMs() + deadlineMs, stallMs, keepWaiting);
  }

  TGstBranchItem branch;
  TGstRecordStart* start;  // owned by the branch
};

const auto Always = [](uint64_t&) { return true; };

// The last stream reaching the cut ends the wait at once, not at the next look of a timer.
TEST(CutWait, ReturnsPromptlyWhenTheProbeFires) {
  std::vector<double> latenciesMs;
  for (int run = 0; run < 20; ++run) {
    CutBranch b;
    Clock::time_point reached;
    std::thread streaming([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      b.Buffer(0, kCut);  // video at the cut, audio still behind
      // Over the 20 runs the last buffer comes at every phase of a 10 ms period.
      std::this_thread::sleep_for(std::chrono::microseconds(3000 + run * 500));
      reached = Clock::now();
      b.Buffer(1, kCut + 1000);
    });
    const bool done = b.Wait(120000, 10000, Always);
    const Clock::time_point returned = Clock::now();
    streaming.join();
    ASSERT_TRUE(done) << "run " << run;
    latenciesMs.push_back(std::chrono::duration<double, std::milli>(returned - reached).count());
  }
  std::sort(latenciesMs.begin(), latenciesMs.end());
  EXPECT_LT(latenciesMs[latenciesMs.size() / 2], 3.0) << "median of 20 runs; largest " << latenciesMs.back();
}

TEST(CutWait, TimeOutsAndTheEngineStillApply) {
  struct Case {
    const char* Name;
    uint64_t DeadlineMs, StallMs;
    bool PipelineGone;
    uint64_t ShortenTo;  // 0: keepWaiting leaves the deadline alone
    uint64_t MinMs, MaxMs;
  };
  const Case cases[] = {
      {"no progress: the stall time", 120000, 300, false, 0, 300, 1500},
      {"the deadline", 250, 10000, false, 0, 250, 1500},
      {"a shortened deadline (destroying)", 120000, 10000, false, 200, 200, 1500},
      {"the pipeline is gone", 120000, 10000, true, 0, 0, 150},
  };
  for (const Case& c : cases) {
    CutBranch b;
    bool shortened = false;
    const uint64_t begin = base::TickMs();
    const bool done = b.Wait(c.DeadlineMs, c.StallMs, [&](uint64_t& deadline) {
      if (c.ShortenTo != 0 && !shortened) {
        shortened = true;
        deadline = std::min(deadline, base::TickMs() + c.ShortenTo);
      }
      return !c.PipelineGone;
    });
    const uint64_t elapsed = base::TickMs() - begin;
    EXPECT_FALSE(done) << c.Name;
    EXPECT_GE(elapsed, c.MinMs) << c.Name;
    EXPECT_LE(elapsed, c.MaxMs) << c.Name;
  }
}

// Streams that keep moving but stay short of the cut are no stall; one that ends counts as
// having reached it.
TEST(CutWait, ProgressKeepsTheWaitAliveAndAnEndCountsAsReached) {
  CutBranch b;
  std::thread streaming([&] {
    for (int i = 1; i <= 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      b.Buffer(0, 4'000'000'000 + i * 100'000'000);
      b.Buffer(1, 4'000'000'000 + i * 100'000'000);
    }
    b.Buffer(0, kCut);
    {
      base::RecursiveGuard lock(b.start->Lock);
      b.branch.Pads[1]->EosSeen = true;
    }
    b.start->Progress.Set();
  });
  const uint64_t begin = base::TickMs();
  const bool done = b.Wait(120000, 200, Always);
  streaming.join();
  EXPECT_TRUE(done);
  EXPECT_GE(base::TickMs() - begin, 350u);
}

}  // namespace
}  // namespace flumari
