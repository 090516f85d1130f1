// One pass of zxing-cpp 1.4 over a grey picture, run in the worker or, without one, here.
#pragma once

#include <vector>

#include "WorkerProtocol.h"

namespace flumari::zxing_adapter {

// 1.4 aborts the process when it compares two results of one linear code that were each
// read on several lines (found twice: in two layers of its downscaled pyramid, in both
// turns, or as two pieces). So matrix codes, whose comparison has no such assertion, are
// read with every option in a call of their own, and linear codes at full size only, which
// makes the abort rare but not impossible (photographs of DataBar Expanded codes still
// trip it, even in a read of a single linear code).
std::vector<FoundCode> ReadHere(const ReadRequest& request);

}  // namespace flumari::zxing_adapter
