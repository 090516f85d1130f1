// Worker threads with a chosen stack size, a terminate flag and a join.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <pthread.h>

namespace flumari::base {

constexpr size_t kWorkerStackSize = 4u * 1024u * 1024u;

// A thread object. Subclasses override Execute; their destructors must call Shutdown()
// first, because Execute may still be running while a derived part is destroyed.
// Freeing a thread object drops the calls it queued to the user-interface thread that have
// not run yet (ThreadQueue).
class Thread {
 public:
  explicit Thread(size_t stackSize = kWorkerStackSize);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();

  // Starts the thread; raises EGstError when the system refuses.
  void Start();
  void Terminate() { TerminateFlag.store(true); }
  bool Terminated() const { return TerminateFlag.load(); }
  // Joins the thread; returns at once when it never started or was joined already.
  void WaitFor();
  // Terminate and WaitFor.
  void Shutdown();
  bool Started() const { return StartedFlag; }
  bool Finished() const { return FinishedFlag.load(); }
  bool IsCurrent() const;
  size_t StackSize() const { return Stack; }

  // The thread object of the calling thread, or null for threads not made by this class
  // (the main thread, GStreamer's streaming threads).
  static Thread* Current();

 protected:
  virtual void Execute() = 0;

 private:
  static void* Entry(void* self);

  const size_t Stack;
  pthread_t Handle{};
  bool StartedFlag = false;
  bool Joined = false;
  std::atomic<bool> TerminateFlag{false};
  std::atomic<bool> FinishedFlag{false};
};

// A thread that runs a function; the function receives its thread object to poll Terminated.
class FunctionThread : public Thread {
 public:
  FunctionThread(std::function<void(FunctionThread&)> body, size_t stackSize = kWorkerStackSize)
      : Thread(stackSize), Body(std::move(body)) {}
  ~FunctionThread() override { Shutdown(); }

 protected:
  void Execute() override { Body(*this); }

 private:
  std::function<void(FunctionThread&)> Body;
};

}  // namespace flumari::base
