// A helper thread per calling thread that makes its zxing-cpp calls, so that a caller can
// stop waiting on a call (its decoder is being freed) while the call itself runs on.
#pragma once

#include <functional>

namespace flumari::zxing_calls {

// Starts `work` on the calling thread's helper, made on first use. False when no thread can
// be started; then nothing ran.
bool Start(std::function<void()> work);
// The caller no longer waits for the work it started last: that helper finishes it and
// ends, and the next Start makes a new one.
void Abandon();

}  // namespace flumari::zxing_calls
