/*
 * Runs a subclass's Execute on a pthread and joins it at shutdown. Start hands the object to
 * Entry, which keeps it in a thread-local pointer, so Current and IsCurrent need no lock while
 * Execute runs.
 */
#include "base/Thread.h"

#include <cstring>
#include <exception>
#include <cstdio>

#include "base/FlumariError.h"
#include "base/ThreadQueue.h"

namespace flumari::base {

namespace {
thread_local Thread* CurrentThread = nullptr;
}

Thread::Thread(size_t stackSize) : Stack(stackSize) {}

Thread::~Thread() {
  Shutdown();
  // Once joined, the thread can queue nothing more, so no call of this object slips in behind the
  // removal.
  ThreadQueue::Instance().RemoveThread(this);
}

void Thread::Start() {
  if (StartedFlag) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (Stack > 0) pthread_attr_setstacksize(&attr, Stack);
  const int rc = pthread_create(&Handle, &attr, &Thread::Entry, this);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code and does not set errno.
  if (rc != 0) throw EGstError(Format("Cannot create a thread: %s", std::strerror(rc)));
  StartedFlag = true;
}

void* Thread::Entry(void* self) {
  auto* thread = static_cast<Thread*>(self);
  CurrentThread = thread;
  try {
    thread->Execute();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flumari: a thread ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "flumari: a thread ended with an unknown exception\n");
  }
  // Reached after an exception too, since both handlers fall through to here.
  thread->FinishedFlag.store(true);
  CurrentThread = nullptr;
  return nullptr;
}

void Thread::WaitFor() {
  if (!StartedFlag || Joined) return;
  if (IsCurrent()) return;  // a thread cannot join itself
  pthread_join(Handle, nullptr);
  Joined = true;
}

void Thread::Shutdown() {
  Terminate();
  WaitFor();
}

bool Thread::IsCurrent() const { return CurrentThread == this; }

Thread* Thread::Current() { return CurrentThread; }

}  // namespace flumari::base
