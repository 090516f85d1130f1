// The floating-point control state of the calling thread (x87 control word and SSE MXCSR).
#pragma once

#include <cstdint>

namespace flumari::base {

struct FpuState {
  uint16_t X87Control = 0;
  uint32_t Mxcsr = 0;
};

// Masks all six exceptions (invalid, denormal, zero divide, overflow, underflow, inexact)
// in both units of the calling thread.
void MaskFpuExceptions();

FpuState SaveFpuState();
void RestoreFpuState(const FpuState& state);

// Clears pending exception flags in both units.
void ClearFpuFlags();

// Runs `body` with every exception masked, then clears pending flags and restores the
// caller's state, also when `body` throws.
template <class Body>
auto WithMaskedFpu(Body&& body) {
  struct Restore {
    FpuState saved = SaveFpuState();
    ~Restore() {
      ClearFpuFlags();
      RestoreFpuState(saved);
    }
  } restore;
  MaskFpuExceptions();
  return body();
}

}  // namespace flumari::base
