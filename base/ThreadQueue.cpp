/*
 * Carries calls from any thread to the user-interface thread through a deque under one mutex, with
 * an eventfd that tells a poll loop about waiting work. Queuing appends an item with a rising
 * sequence number and wakes the descriptor; ProcessQueue drains it, then takes items off the front
 * and runs them unlocked. PumpUntil alternates ProcessQueue with a short poll where no main loop
 * does the watching.
 */
#include "base/ThreadQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/FlumariError.h"
#include "base/Thread.h"
#include "base/Tick.h"

namespace flumari::base {

namespace {
std::atomic<std::thread::id> MainThreadId{std::this_thread::get_id()};
}

ThreadQueue& ThreadQueue::Instance() {
  static ThreadQueue queue;
  return queue;
}

ThreadQueue::ThreadQueue() {
  // Non-blocking, so that DrainWake on a zero counter returns at once instead of hanging
  // ProcessQueue with the mutex held.
  Fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Fd < 0) throw EGstError(Format("Cannot create the thread queue's eventfd: %s", std::strerror(errno)));
  MainThreadId.store(std::this_thread::get_id());
}

ThreadQueue::~ThreadQueue() {
  if (Fd >= 0) close(Fd);
}

void ThreadQueue::SetMainThread() { MainThreadId.store(std::this_thread::get_id()); }

bool ThreadQueue::IsMainThread() const { return MainThreadId.load() == std::this_thread::get_id(); }

void ThreadQueue::Wake() {
  const uint64_t one = 1;
  // A full counter still reads as readable, so a failed write loses nothing.
  [[maybe_unused]] ssize_t written = write(Fd, &one, sizeof one);
}

void ThreadQueue::DrainWake() {
  uint64_t value;
  [[maybe_unused]] ssize_t got = read(Fd, &value, sizeof value);
}

void ThreadQueue::Queue(const void* object, MethodId method, Call call) {
  std::lock_guard<std::mutex> guard(Mutex);
  Items.push_back(Item{NextSequence++, object, method, Thread::Current(), false, std::move(call)});
  Wake();
}

void ThreadQueue::QueueAsyncCall(const void* object, Call call) {
  std::lock_guard<std::mutex> guard(Mutex);
  Items.push_back(Item{NextSequence++, object, kAnyMethod, nullptr, true, std::move(call)});
  Wake();
}

template <class Match>
void ThreadQueue::RemoveIf(Match match) {
  // The removed calls are destroyed outside the lock: their captures may queue or remove.
  std::deque<Item> removed;
  {
    std::lock_guard<std::mutex> guard(Mutex);
    // The stable partition keeps the remaining calls in queue order, so their sequence numbers
    // still rise as ProcessQueue expects.
    auto keep = std::stable_partition(Items.begin(), Items.end(), [&](const Item& item) { return !match(item); });
    std::move(keep, Items.end(), std::back_inserter(removed));
    Items.erase(keep, Items.end());
  }
}

void ThreadQueue::Remove(const void* object, MethodId method) {
  RemoveIf([&](const Item& item) {
    return !item.Async && item.Object == object && (method == kAnyMethod || item.Method == method);
  });
}

void ThreadQueue::RemoveAsyncCalls(const void* object) {
  RemoveIf([&](const Item& item) { return item.Async && item.Object == object; });
}

void ThreadQueue::RemoveThread(const Thread* thread) {
  // Calls queued outside a Thread object, and asynchronous ones, have a null Owner; a null
  // argument would match and drop them all.
  if (thread == nullptr) return;
  RemoveIf([&](const Item& item) { return item.Owner == thread; });
}

size_t ThreadQueue::PendingCount() const {
  std::lock_guard<std::mutex> guard(Mutex);
  return Items.size();
}

bool ThreadQueue::HasPending(const void* object, MethodId method) const {
  std::lock_guard<std::mutex> guard(Mutex);
  // Unlike Remove, this counts asynchronous calls too, but only for kAnyMethod, the value they are
  // stored with.
  return std::any_of(Items.begin(), Items.end(), [&](const Item& item) {
    return item.Object == object && (method == kAnyMethod || item.Method == method);
  });
}

void ThreadQueue::SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard<std::mutex> guard(Mutex);
  ExceptionHandler = std::move(handler);
}

size_t ThreadQueue::ProcessQueue() {
  uint64_t last;
  {
    std::lock_guard<std::mutex> guard(Mutex);
    // Queuing wakes under this same mutex, so the drain cannot swallow the wake of an item that
    // the next lines do not see.
    DrainWake();
    if (Items.empty()) return 0;
    // Bounds this round: with items 5 to 7 waiting, an item 8 queued by one of them stays for the
    // next round, so a call that requeues itself cannot hold the loop here.
    last = Items.back().Sequence;
  }
  size_t ran = 0;
  for (;;) {
    Call fn;
    std::function<void(std::exception_ptr)> handler;
    {
      std::lock_guard<std::mutex> guard(Mutex);
      if (Items.empty() || Items.front().Sequence > last) {
        if (!Items.empty()) Wake();
        return ran;
      }
      // Taken off before it runs, so the call may remove queued items or destroy its object
      // without touching itself.
      fn = std::move(Items.front().Fn);
      Items.pop_front();
      handler = ExceptionHandler;
    }
    ++ran;
    try {
      fn();
    } catch (...) {
      if (!handler) {
        std::lock_guard<std::mutex> guard(Mutex);
        // The wake was drained at the start; without a new one a loop watching the descriptor
        // could leave the remaining calls waiting.
        if (!Items.empty()) Wake();
        throw;
      }
      handler(std::current_exception());
    }
  }
}

bool ThreadQueue::PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const uint64_t deadline = TickMs() + timeoutMs;
  for (;;) {
    ProcessQueue();
    if (done && done()) return true;
    const uint64_t now = TickMs();
    // The deadline is tested after processing, so a timeout of 0 still runs one round.
    if (now >= deadline) return done ? done() : false;
    pollfd wait{Fd, POLLIN, 0};
    poll(&wait, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 20)));
  }
}

void ThreadQueue::PumpFor(uint32_t timeoutMs) { PumpUntil(nullptr, timeoutMs); }

}  // namespace flumari::base
