// The pool of worker processes that run zxing-cpp 1.4, so that an abort inside it ends a
// worker and never the program.
#pragma once

#include <string>
#include <vector>

#include "WorkerProtocol.h"

namespace flumari::zxing_adapter {

// False when no worker answered: it died or hung (`started` true), or none can be started
// here (`started` false). `error` carries a failure that the worker's read itself reported.
bool ReadInWorker(const ReadRequest& request, std::vector<FoundCode>& codes, std::string& error,
                  bool& started);

}  // namespace flumari::zxing_adapter
