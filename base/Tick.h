// The monotonic millisecond tick that timeouts, deadlines and rates use.
#pragma once

#include <cstdint>

namespace flumari::base {

// Milliseconds on the monotonic clock; never 0, so 0 can stand for "no tick".
uint64_t TickMs();

// Nanoseconds on the monotonic clock, for measuring durations.
uint64_t MonotonicNs();

}  // namespace flumari::base
