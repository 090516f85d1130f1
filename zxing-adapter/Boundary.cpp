#include "Boundary.h"

#include <utility>

namespace flumari::zxing_adapter {

namespace {
thread_local std::string LastError;
}

void SetLastError(const std::string& message) {
  try {
    LastError = message.empty() ? std::string("unknown error") : message;
  } catch (...) {
    // Out of memory while keeping a message: the caller still sees the failure itself.
  }
}

void ClearLastError() { LastError.clear(); }

std::string TakeLastError() { return std::exchange(LastError, std::string()); }

char* CopyToC(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace flumari::zxing_adapter
