// The C boundary: no exception leaves it; the reason of the last failure is kept per thread.
#pragma once

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace flumari::zxing_adapter {

void SetLastError(const std::string& message);
void ClearLastError();
// The kept message (empty: none), cleared by reading it.
std::string TakeLastError();

// A malloc'ed copy that the caller releases with ZXing_free; NULL when memory runs out.
char* CopyToC(const std::string& text);

// Runs `body`; an exception becomes the last error and the call answers `failed`.
template <class R, class Body>
R Guarded(R failed, Body&& body) noexcept {
  try {
    ClearLastError();
    return body();
  } catch (const std::exception& e) {
    SetLastError(e.what());
  } catch (...) {
    SetLastError("unknown error");
  }
  return failed;
}

template <class Body>
void GuardedVoid(Body&& body) noexcept {
  Guarded(0, [&] {
    body();
    return 0;
  });
}

}  // namespace flumari::zxing_adapter
