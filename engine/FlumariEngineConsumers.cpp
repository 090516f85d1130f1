// The engine's list of frame consumers: what analysers register and unregister, and the
// questions the analysis branch asks them.
#include <algorithm>

#include "analysis/FlumariAnalysis.h"
#include "engine/FlumariEngine.h"

namespace flumari {

// Keeps the consumer list under ConsumerLock and answers the analysis branch's questions about it.
// Each registration or removal clears the earlier analysis failure and asks the command thread, if
// it runs, to match the branch to the list. Adding null does nothing, and adding a consumer twice
// keeps one entry.
void TGstEngine::AddFrameConsumer(TGstFrameConsumer* consumer) {
  if (consumer == nullptr) return;
  {
    base::RecursiveGuard lock(ConsumerLock);
    if (std::find(Consumers.begin(), Consumers.end(), consumer) == Consumers.end())
      Consumers.push_back(consumer);
  }
  RequestAnalysisUpdate();
}

void TGstEngine::RemoveFrameConsumer(TGstFrameConsumer* consumer) {
  {
    base::RecursiveGuard lock(ConsumerLock);
    auto found = std::find(Consumers.begin(), Consumers.end(), consumer);
    if (found != Consumers.end()) Consumers.erase(found);
  }
  RequestAnalysisUpdate();
}

void TGstEngine::RequestAnalysisUpdate() {
  {
    // Taken after the callers have released ConsumerLock, so the two locks are not nested here.
    base::RecursiveGuard lock(StateLock);
    Analysis.AnalysisFailed = false;
  }
  PostCommandIfRunning(gecApplyAnalysis);
}

int32_t TGstEngine::FrameConsumerCount() {
  base::RecursiveGuard lock(ConsumerLock);
  return int32_t(Consumers.size());
}

base::Component* TGstEngine::FrameConsumerOwner(int32_t index) {
  base::RecursiveGuard lock(ConsumerLock);
  // The list can shrink between a caller's count and this call, so an index out of range gives
  // null.
  if (index < 0 || size_t(index) >= Consumers.size()) return nullptr;
  return Consumers[size_t(index)]->OwnerComponent();
}

bool TGstEngine::AnyConsumerActive() {
  base::RecursiveGuard lock(ConsumerLock);
  return std::any_of(Consumers.begin(), Consumers.end(), [](TGstFrameConsumer* c) { return c->IsActive(); });
}

bool TGstEngine::AnyConsumerReady() {
  base::RecursiveGuard lock(ConsumerLock);
  return std::any_of(Consumers.begin(), Consumers.end(), [](TGstFrameConsumer* c) { return c->IsReady(); });
}

void TGstEngine::DetachFrameConsumers() {
  base::RecursiveGuard lock(ConsumerLock);
  // EngineDetached must not add or remove consumers: the lock is recursive and would let the same
  // thread in, and the change would invalidate this loop's iterators.
  for (TGstFrameConsumer* consumer : Consumers) consumer->EngineDetached();
  Consumers.clear();
}

}  // namespace flumari
