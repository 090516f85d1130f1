// Debug-only checks that a method runs on the thread that owns it:
//
//   FLUMARI_ASSERT_THREAD(OnCommandThread(), "the command thread");
//
// In release builds (NDEBUG) the check compiles to nothing and its condition is not evaluated;
// in debug and sanitizer builds a method on a wrong thread aborts, naming the method and the
// thread it found.
#pragma once

namespace flumari::base {

// Writes "<method> must run on <expected>, not on <the calling thread>" and aborts.
[[noreturn]] void ThreadCheckFailed(const char* method, const char* expected) noexcept;

}  // namespace flumari::base

#ifdef NDEBUG
#define FLUMARI_ASSERT_THREAD(onThread, expected) ((void)0)
#else
#define FLUMARI_ASSERT_THREAD(onThread, expected) \
  ((onThread) ? (void)0 : ::flumari::base::ThreadCheckFailed(__func__, (expected)))
#endif
