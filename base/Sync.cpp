/*
 * Implements a spin lock on one atomic int, and an event on a mutex, a condition variable and a
 * flag. Set raises the flag under the mutex and WaitFor tests it under the same one, so no signal
 * slips between a waiter's test and its sleep.
 */
#include "base/Sync.h"

#include <chrono>
#include <thread>

namespace flumari::base {

void SpinLock::lock() noexcept {
  for (unsigned spins = 0;; ++spins) {
    if (try_lock()) return;
    // Attempts 1 to 65 retry at once; later ones give up the processor first.
    if (spins > 64) std::this_thread::yield();
  }
}

bool SpinLock::try_lock() noexcept {
  int expected = 0;
  return State.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void SpinLock::unlock() noexcept { State.store(0, std::memory_order_release); }

Event::Event(Reset mode, bool initiallySet) : Mode(mode), Signalled(initiallySet) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> guard(Mutex);
    Signalled = true;
  }
  if (Mode == Reset::Manual)
    Signal.notify_all();
  else
    Signal.notify_one();
}

void Event::ResetEvent() {
  std::lock_guard<std::mutex> guard(Mutex);
  Signalled = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> guard(Mutex);
  return Signalled;
}

bool Event::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(Mutex);
  const auto ready = [this] { return Signalled; };
  bool set;
  if (timeoutMs == kInfinite) {
    Signal.wait(lock, ready);
    set = true;
  } else {
    set = Signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  // Still under the lock, so only one waiter consumes an auto-reset signal.
  if (set && Mode == Reset::Auto) Signalled = false;
  return set;
}

}  // namespace flumari::base
