// What the analyser and scanner tests share: a video source that offers an engine, a
// luma frame made from a grey image, and waiting for the worker without pumping.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "analysis/FlumariAnalysis.h"
#include "analysis/FlumariAnalysisSource.h"
#include "base/Component.h"
#include "base/ThreadQueue.h"
#include "engine/FlumariEngine.h"

namespace flumari::test {

// A component that gives its own engine to analysers, as the video view does.
class EngineSource : public base::Component, public IGstAnalysisSource {
 public:
  explicit EngineSource(base::Component* owner = nullptr) : base::Component(owner) {}
  ~EngineSource() override { SendFreeNotifications(); }
  TGstEngine* GetEngine() override { return Engine.get(); }
  std::unique_ptr<TGstEngine> Engine = std::make_unique<TGstEngine>();
};

// A frame owned by the test (one reference) whose luma is `image`.
inline TGstAnalysisFrameRef FrameOf(const TGstLumaImage& image, int64_t number = 1) {
  TGstAnalysisFrameRef frame(new TGstAnalysisFrame(nullptr));
  frame->Luma->Assign(image);
  frame->FrameNumber = number;
  frame->StreamTime = number * 1000;
  frame->RunningTime = number * 2000;
  return frame;
}

// Waits for a condition that other threads change, without running queued calls.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs queued calls until the condition holds.
inline bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 10000) {
  return base::ThreadQueue::Instance().PumpUntil(done, timeoutMs);
}

}  // namespace flumari::test
