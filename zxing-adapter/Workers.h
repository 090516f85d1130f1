// The pool of worker processes that run zxing-cpp 1.4, so that an abort inside it ends a
// worker and never the program.
#pragma once

#include <string>
#include <vector>

#include "WorkerProtocol.h"

namespace flumari::zxing_adapter {

enum class WorkerOutcome {
  Answered,  // `codes` and `error` hold the worker's reply
  Died,      // the worker ended on this request, or sent a bad reply and was ended
  Hung,      // no reply in time: the worker was killed
  Missing,   // no worker could be started here
};

// One request in an idle or a new worker. Every outcome but Answered leaves the reason in
// `error`; a worker that died or hung is never used again.
WorkerOutcome ReadInWorker(const ReadRequest& request, std::vector<FoundCode>& codes, std::string& error);

}  // namespace flumari::zxing_adapter
