// Calls queued from any thread to the user-interface thread.
//
// Calls run on the user-interface thread in the order they were queued, never inline in the
// queuing thread, and outside the queue's lock, so a call may queue more calls or destroy the
// object that queued it. A call queued by a Thread object belongs to it: freeing that object
// drops its calls that have not run. Calls of the application's asynchronous-call queue belong
// to no thread. One eventfd is readable while calls wait; the GTK and Qt backends watch it in
// their main loops, the headless pump of tests and command-line programs polls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace flumari::base {

class Thread;

class ThreadQueue {
 public:
  using Call = std::function<void()>;
  // Identifies the method of a queued call for removal; any value the caller chooses.
  using MethodId = const void*;
  static constexpr MethodId kAnyMethod = nullptr;

  static ThreadQueue& Instance();

  ThreadQueue();
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // The user-interface thread: the thread that created the queue, unless a backend claims
  // another one before its event loop starts.
  void SetMainThread();
  bool IsMainThread() const;

  // Queues a call for `object` and `method`; it belongs to the calling Thread object, if any.
  void Queue(const void* object, MethodId method, Call call);
  // The application's asynchronous-call queue: the call belongs to no thread.
  void QueueAsyncCall(const void* object, Call call);

  // Drops waiting calls. `method` kAnyMethod matches every method of the object.
  void Remove(const void* object, MethodId method = kAnyMethod);
  void RemoveAsyncCalls(const void* object);
  void RemoveThread(const Thread* thread);

  size_t PendingCount() const;
  bool HasPending(const void* object, MethodId method = kAnyMethod) const;

  // Runs the calls that were waiting when it was called, oldest first; answers how many ran.
  // An exception of a call goes to the exception handler when one is set, else it travels on
  // to the caller (the calls behind it stay queued).
  size_t ProcessQueue();

  // Headless pump: processes calls as they arrive for `timeoutMs`.
  void PumpFor(uint32_t timeoutMs);
  // Processes calls until `done` answers true or the time runs out; answers `done`. `done` is
  // also checked every 20 ms, for conditions that other threads change without queuing.
  bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs);

  // Readable while calls wait.
  int WakeFd() const { return Fd; }

  void SetExceptionHandler(std::function<void(std::exception_ptr)> handler);

 private:
  struct Item {
    uint64_t Sequence;
    const void* Object;
    MethodId Method;
    const Thread* Owner;
    bool Async;
    Call Fn;
  };
  void Wake();
  void DrainWake();
  template <class Match>
  void RemoveIf(Match match);

  mutable std::mutex Mutex;
  std::deque<Item> Items;
  uint64_t NextSequence = 1;
  int Fd = -1;
  std::function<void(std::exception_ptr)> ExceptionHandler;
};

}  // namespace flumari::base
