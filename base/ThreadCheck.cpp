/*
 * Reports a method called on a wrong thread to stderr and aborts the process.
 */
#include "base/ThreadCheck.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/Thread.h"
#include "base/ThreadQueue.h"

namespace flumari::base {

void ThreadCheckFailed(const char* method, const char* expected) noexcept {
  char name[32] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  // The user-interface test comes first, so a Thread object's thread that claimed that role is not
  // reported as a worker.
  const char* kind = ThreadQueue::Instance().IsMainThread() ? "the user-interface thread"
                     : Thread::Current() != nullptr        ? "a worker thread"
                                                           : "a thread not made by flumari";
  std::fprintf(stderr, "flumari: %s must run on %s, not on %s (\"%s\", thread id %ld)\n", method, expected, kind,
               name, static_cast<long>(gettid()));
  // abort need not flush stdio buffers.
  std::fflush(stderr);
  std::abort();
}

}  // namespace flumari::base
