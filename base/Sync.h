// Locks and events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace flumari::base {

// A lock that the thread holding it may take again (events are posted with it held).
using RecursiveLock = std::recursive_mutex;
using RecursiveGuard = std::lock_guard<std::recursive_mutex>;

// A lock taken by an interlocked compare-and-exchange from 0 to 1, for very short sections.
class SpinLock {
 public:
  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  std::atomic<int> State{0};
};

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An event with timed wait. Auto-reset: a successful wait resets it, so one Set wakes one
// waiter. Manual-reset: it stays set until Reset.
class Event {
 public:
  enum class Reset { Auto, Manual };
  explicit Event(Reset mode = Reset::Auto, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void ResetEvent();
  bool IsSet() const;
  // Waits up to `timeoutMs` (kInfinite: without limit); true when the event was set.
  bool WaitFor(uint32_t timeoutMs);

 private:
  const Reset Mode;
  mutable std::mutex Mutex;
  std::condition_variable Signal;
  bool Signalled;
};

}  // namespace flumari::base
