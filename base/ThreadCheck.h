// Checks that a method runs on the thread that owns it:
//
//   FLUMARI_ASSERT_THREAD(OnCommandThread(), "the command thread");
//
// They are on in debug and sanitizer builds, and in any build configured with
// FLUMARI_THREAD_CHECKS (the test script's, so the threaded tests run with them); a method on a
// wrong thread then aborts, naming the method and the thread it found. Otherwise the check
// compiles to nothing and its condition is not evaluated.
#pragma once

namespace flumari::base {

// Writes "<method> must run on <expected>, not on <the calling thread>" and aborts.
[[noreturn]] void ThreadCheckFailed(const char* method, const char* expected) noexcept;

}  // namespace flumari::base

#if !defined(NDEBUG) || defined(FLUMARI_THREAD_CHECKS)
#define FLUMARI_THREAD_CHECKS_ON 1
#define FLUMARI_ASSERT_THREAD(onThread, expected) \
  ((onThread) ? (void)0 : ::flumari::base::ThreadCheckFailed(__func__, (expected)))
#else
#define FLUMARI_THREAD_CHECKS_ON 0
#define FLUMARI_ASSERT_THREAD(onThread, expected) ((void)0)
#endif
