/*
 * Checks how the thread queue carries calls to the main thread, and how waiting calls are ordered,
 * removed and dropped. The fixture makes the test's own thread the main one, so queued lambdas run
 * when the test processes or pumps the queue. Queued calls are tagged with an object and a method
 * address, while asynchronous calls carry just an object and are removed separately. The lambdas
 * use test locals by reference, so they must have run or been removed before the test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/Sync.h"
#include "base/Thread.h"
#include "base/ThreadQueue.h"

using namespace flumari::base;

namespace {

struct QueueFixture : ::testing::Test {
  ThreadQueue& Queue = ThreadQueue::Instance();
  void SetUp() override {
    Queue.SetMainThread();
    // The queue is one instance shared by these tests, and some check exact counts, so leftovers
    // are run off first.
    Queue.ProcessQueue();
  }
};

// Their addresses are the keys, not their values: both are 0 and still name different methods.
const int kMethodA = 0;
const int kMethodB = 0;

}  // namespace

TEST_F(QueueFixture, CallsFromWorkersRunOnTheMainThreadInQueueOrder) {
  std::vector<int> order;
  bool allOnMain = true;
  FunctionThread worker([&](FunctionThread&) {
    for (int i = 0; i < 100; ++i)
      Queue.Queue(this, &kMethodA, [&, i] {
        order.push_back(i);
        allOnMain = allOnMain && Queue.IsMainThread();
      });
  });
  worker.Start();
  worker.WaitFor();
  // The worker object still exists, so its calls are still waiting.
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(Queue.PumpUntil([&] { return order.size() == 100; }, 2000));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_TRUE(allOnMain);
}

TEST_F(QueueFixture, AQueuedCallNeverRunsInsideTheQueuingCall) {
  bool ran = false;
  Queue.Queue(this, &kMethodA, [&] { ran = true; });
  EXPECT_FALSE(ran);
  Queue.ProcessQueue();
  EXPECT_TRUE(ran);
}

TEST_F(QueueFixture, FreeingTheThreadDropsItsWaitingCalls) {
  int ran = 0;
  auto worker = std::make_unique<FunctionThread>([&](FunctionThread&) {
    Queue.Queue(this, &kMethodA, [&] { ++ran; });
    Queue.Queue(this, &kMethodA, [&] { ++ran; });
  });
  worker->Start();
  worker->WaitFor();
  // Adding 10 makes the sum tell the calls apart: 10 means this one alone, 12 would include the
  // worker's two.
  Queue.QueueAsyncCall(this, [&] { ran += 10; });  // belongs to no thread
  worker.reset();
  Queue.PumpFor(50);
  EXPECT_EQ(ran, 10);
}

TEST_F(QueueFixture, RemovalByObjectAndMethodLeavesTheOthers) {
  int a = 0, b = 0, other = 0, async = 0;
  int otherObject = 0;
  Queue.Queue(this, &kMethodA, [&] { ++a; });
  Queue.Queue(this, &kMethodB, [&] { ++b; });
  Queue.Queue(&otherObject, &kMethodA, [&] { ++other; });
  Queue.QueueAsyncCall(this, [&] { ++async; });
  EXPECT_TRUE(Queue.HasPending(this, &kMethodB));
  Queue.Remove(this, &kMethodB);
  Queue.ProcessQueue();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(async, 1);

  Queue.Queue(this, &kMethodA, [&] { ++a; });
  Queue.QueueAsyncCall(this, [&] { ++async; });
  Queue.Remove(this);           // every thread-queue call of the object...
  Queue.RemoveAsyncCalls(this); // ...and its asynchronous calls
  EXPECT_EQ(Queue.ProcessQueue(), 0u);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(async, 1);
}

TEST_F(QueueFixture, ACallMayQueueMoreWhichRunInTheNextRound) {
  int depth = 0;
  std::function<void()> again = [&] {
    if (++depth < 3) Queue.Queue(this, &kMethodA, again);
  };
  Queue.Queue(this, &kMethodA, again);
  // One round covers the calls waiting when it starts: again queues itself at depth 1, and that
  // call stays for PumpFor, which reaches 3.
  EXPECT_EQ(Queue.ProcessQueue(), 1u);
  EXPECT_EQ(depth, 1);
  Queue.PumpFor(30);
  EXPECT_EQ(depth, 3);
}

TEST_F(QueueFixture, AnExceptionGoesToTheHandlerAndTheQueueGoesOn) {
  int ran = 0;
  std::string caught;
  Queue.SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      caught = ex.what();
    }
  });
  Queue.Queue(this, &kMethodA, [] { throw std::runtime_error("handler failed"); });
  Queue.Queue(this, &kMethodA, [&] { ++ran; });
  Queue.ProcessQueue();
  // The handler refers to caught, a local, so it is taken out before the test returns.
  Queue.SetExceptionHandler(nullptr);
  EXPECT_EQ(caught, "handler failed");
  EXPECT_EQ(ran, 1);
}
