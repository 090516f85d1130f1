#include "base/Tick.h"

#include <ctime>

namespace flumari::base {

uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t TickMs() {
  // The boot-relative clock can read below one second right after boot; the offset keeps
  // every tick above zero.
  return MonotonicNs() / 1000000ull + 1;
}

}  // namespace flumari::base
