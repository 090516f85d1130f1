// The thread checks: an abort that names the method and the threads where they are on (debug,
// sanitizer and thread-checked builds), nothing at all (not even the condition) elsewhere.
#include <gtest/gtest.h>

#include "base/Thread.h"
#include "base/ThreadCheck.h"

namespace flumari::base {
namespace {

int gConditionsEvaluated = 0;

bool NeverOnThread() {
  ++gConditionsEvaluated;
  return false;
}

void HandleSomething() { FLUMARI_ASSERT_THREAD(NeverOnThread(), "the command thread"); }

#if !FLUMARI_THREAD_CHECKS_ON
TEST(ThreadCheck, CompilesToNothingInRelease) {
  HandleSomething();
  EXPECT_EQ(gConditionsEvaluated, 0);
}
#else
TEST(ThreadCheckDeathTest, AbortsNamingTheMethodAndBothThreads) {
  EXPECT_DEATH(HandleSomething(),
               "HandleSomething must run on the command thread, not on the user-interface thread");
  bool wentOn = false;
  FunctionThread worker([&](FunctionThread&) {
    FLUMARI_ASSERT_THREAD(true, "the worker");
    wentOn = true;
  });
  worker.Start();
  worker.WaitFor();
  EXPECT_TRUE(wentOn) << "a check that holds stopped the method";
}
#endif

}  // namespace
}  // namespace flumari::base
