/*
 * Exercises events, threads, the millisecond tick, the spin lock, and the saving, masking and
 * restoring of floating-point state. Thread bodies share locals with the test by reference, so the
 * stack size and the counter are read after a shutdown or wait has ended their writers. The
 * floating-point tests change the state of the calling thread and work from a snapshot taken
 * first.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

#include "base/FpuState.h"
#include "base/Sync.h"
#include "base/Thread.h"
#include "base/Tick.h"

using namespace flumari::base;

TEST(Event, AutoResetWakesOnceAndTimesOut) {
  Event event(Event::Reset::Auto);
  const uint64_t start = TickMs();
  EXPECT_FALSE(event.WaitFor(50));
  EXPECT_GE(TickMs() - start, 49u);
  event.Set();
  EXPECT_TRUE(event.WaitFor(0));
  // The wait before consumed the signal, as Auto lets one wait through per Set.
  EXPECT_FALSE(event.WaitFor(0));
}

TEST(Event, ManualResetStaysSetAndWakesAnotherThread) {
  Event event(Event::Reset::Manual);
  FunctionThread setter([&](FunctionThread&) { event.Set(); });
  setter.Start();
  EXPECT_TRUE(event.WaitFor(kInfinite));
  EXPECT_TRUE(event.WaitFor(0));
  event.ResetEvent();
  EXPECT_FALSE(event.IsSet());
}

TEST(Thread, RunsWithTheRequestedStackAndSeesTerminate) {
  size_t stack = 0;
  FunctionThread worker(
      [&](FunctionThread& self) {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        while (!self.Terminated()) usleep(1000);
      },
      kWorkerStackSize);
  worker.Start();
  EXPECT_EQ(Thread::Current(), nullptr);
  // The worker loops until Terminated, so Shutdown has to request that and also wait for the end.
  worker.Shutdown();
  EXPECT_TRUE(worker.Finished());
  EXPECT_GE(stack, kWorkerStackSize);
}

TEST(Tick, IsMonotonicAndNeverZero) {
  const uint64_t a = TickMs();
  const uint64_t b = TickMs();
  EXPECT_NE(a, 0u);
  EXPECT_GE(b, a);
}

TEST(SpinLock, ExcludesOtherThreads) {
  SpinLock lock;
  long counter = 0;
  auto body = [&](FunctionThread&) {
    for (int i = 0; i < 100000; ++i) {
      std::lock_guard<SpinLock> guard(lock);
      ++counter;
    }
  };
  FunctionThread a(body), b(body);
  a.Start();
  b.Start();
  a.WaitFor();
  b.WaitFor();
  EXPECT_EQ(counter, 200000);
}

TEST(Fpu, MaskedDivisionByZeroGivesInfinityAndStateIsRestored) {
  const FpuState before = SaveFpuState();
  // volatile keeps the compiler from working out the division in advance, so it runs under the
  // mask.
  volatile double zero = 0.0;
  const double result = WithMaskedFpu([&] {
    const FpuState masked = SaveFpuState();
    EXPECT_EQ(masked.X87Control & 0x3F, 0x3F);
    EXPECT_EQ(masked.Mxcsr & 0x1F80u, 0x1F80u);
    return 1.0 / zero;
  });
  EXPECT_TRUE(std::isinf(result));
  const FpuState after = SaveFpuState();
  EXPECT_EQ(after.X87Control, before.X87Control);
  // The low six bits are status flags, which the division may change, so just the other bits are
  // compared.
  EXPECT_EQ(after.Mxcsr & ~0x3Fu, before.Mxcsr & ~0x3Fu);
  EXPECT_EQ(after.Mxcsr & 0x3Fu, 0u);  // pending flags were cleared
}

TEST(Fpu, UnmaskedStateSurvivesARoundTrip) {
  const FpuState saved = SaveFpuState();
  FpuState unmasked = saved;
  unmasked.Mxcsr &= ~0x0200u;  // unmask division by zero
  // No division by zero may happen from here until the masks are back, or it would trap.
  RestoreFpuState(unmasked);
  EXPECT_EQ(SaveFpuState().Mxcsr & 0x0200u, 0u);
  MaskFpuExceptions();
  EXPECT_EQ(SaveFpuState().Mxcsr & 0x1F80u, 0x1F80u);
  RestoreFpuState(saved);
}
