/*
 * Reads and writes the calling thread's x87 and SSE control registers; WithMaskedFpu chains these
 * as save, mask, clear, restore.
 */
#include "base/FpuState.h"

namespace flumari::base {

namespace {
constexpr uint16_t kX87ExceptionMask = 0x3F;   // IM DM ZM OM UM PM
constexpr uint32_t kSseExceptionMask = 0x1F80; // bits 7..12
constexpr uint32_t kSseFlagBits = 0x3F;        // bits 0..5
}  // namespace

FpuState SaveFpuState() {
  FpuState state;
  __asm__ __volatile__("fnstcw %0" : "=m"(state.X87Control));
  __asm__ __volatile__("stmxcsr %0" : "=m"(state.Mxcsr));
  return state;
}

void RestoreFpuState(const FpuState& state) {
  uint16_t control = state.X87Control;
  uint32_t mxcsr = state.Mxcsr;
  __asm__ __volatile__("fldcw %0" : : "m"(control));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
}

void MaskFpuExceptions() {
  FpuState state = SaveFpuState();
  // The OR only sets mask bits, so rounding and precision settings survive.
  state.X87Control |= kX87ExceptionMask;
  state.Mxcsr |= kSseExceptionMask;
  RestoreFpuState(state);
}

void ClearFpuFlags() {
  // A pending x87 flag would trap once its exception is unmasked again.
  __asm__ __volatile__("fnclex");
  uint32_t mxcsr;
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  // MXCSR keeps the masks beside the flags: 0x1FA1 becomes 0x1F80.
  mxcsr &= ~kSseFlagBits;
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
}

}  // namespace flumari::base
