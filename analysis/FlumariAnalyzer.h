// The frame analyser component: pointed at a video source, it registers a frame consumer
// with the source's engine, takes at most one frame at a time and at most MaxRate frames a
// second, analyses each on a worker thread of its own, and brings results and warnings back
// to the user-interface thread one object per queued call, oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "analysis/FlumariAnalysis.h"
#include "analysis/FlumariAnalysisSource.h"
#include "base/Component.h"
#include "base/FlumariError.h"
#include "base/Properties.h"
#include "base/Sync.h"
#include "base/Thread.h"

namespace flumari {

FLUMARI_DECLARE_ERROR(EGstAnalyzerError, EGstError);

class TGstEngine;
class TGstFrameAnalyzer;

// The base of everything an analyser hands to the user-interface thread.
class TGstAnalyzerItem {
 public:
  virtual ~TGstAnalyzerItem() = default;
};

// A warning on its way to OnWarning.
class TGstAnalyzerWarning : public TGstAnalyzerItem {
 public:
  explicit TGstAnalyzerWarning(std::string text) : Text(std::move(text)) {}
  std::string Text;
};

using TGstAnalyzerMessageEvent = std::function<void(TGstFrameAnalyzer* ASender, const std::string& AText)>;

// What the engine's consumer list holds for an analyser.
class TGstAnalyzerConsumer : public TGstFrameConsumer {
 public:
  explicit TGstAnalyzerConsumer(TGstFrameAnalyzer* analyzer) : Analyzer(analyzer) {}
  bool IsActive() override;
  bool IsReady() override;
  bool WantsColor() override;
  void PushFrame(TGstAnalysisFrame* frame) override;
  void EngineDetached() override;
  base::Component* OwnerComponent() override;

 private:
  TGstFrameAnalyzer* const Analyzer;
};

// The worker: waits for the pending frame and analyses it.
class TGstAnalyzerThread : public base::Thread {
 public:
  explicit TGstAnalyzerThread(TGstFrameAnalyzer* analyzer);
  ~TGstAnalyzerThread() override;

 protected:
  void Execute() override;

 private:
  TGstFrameAnalyzer* const Analyzer;
};

class TGstFrameAnalyzer : public base::Component {
 public:
  explicit TGstFrameAnalyzer(base::Component* owner = nullptr);
  // Subclasses call StopAnalyzer first thing in their destructors.
  ~TGstFrameAnalyzer() override;

  // A component that implements IGstAnalysisSource, or null. Another component raises
  // EGstAnalyzerError and changes nothing.
  base::Component* VideoSource() const { return FVideoSource; }
  void SetVideoSource(base::Component* value);
  bool Active() const;
  void SetActive(bool value);
  // Frames a second; 0 means no limit, a negative value is stored as 0.
  double MaxRate() const;
  void SetMaxRate(double value);
  TGstRangeExpansion RangeExpansion() const;
  void SetRangeExpansion(TGstRangeExpansion value);

  TGstAnalyzerMessageEvent OnWarning;

  // The engine the consumer is registered with, null while detached.
  TGstEngine* Engine() const;
  // What the engine's list holds for this analyser.
  TGstFrameConsumer* Consumer() const { return FConsumer.get(); }
  // Asks the engine to open or drop its analysis branch; call it whenever WantsFrames may
  // have changed.
  void NotifyEngine();
  // Results and warnings not yet delivered.
  int32_t PendingMessageCount() const;

  // The published plain properties (VideoSource and OnWarning are references).
  static const base::PropertyTable<TGstFrameAnalyzer>& Properties();

  // Identity of the delivery calls in the thread queue.
  static const char DeliverMethod;

 protected:
  // Worker thread; the caller holds a reference for the duration of the call.
  virtual void Analyze(TGstAnalysisFrame* frame) = 0;
  // Asked with the analyser's lock held: overrides read their own flags without locking.
  virtual bool WantsFrames() { return true; }
  virtual bool WantsColorFrames() { return false; }
  // User-interface thread: a result that Analyze posted. It is freed after the call unless
  // the override takes it out of `item`.
  virtual void DeliverResult(std::unique_ptr<TGstAnalyzerItem>& item) {}

  // Worker thread: queue a result for DeliverResult, a warning for OnWarning.
  void PostAnalyzerMessage(std::unique_ptr<TGstAnalyzerItem> item);
  void PostAnalyzerWarning(const std::string& text);

  void Loaded() override;
  void Notification(base::Component* component, Operation operation) override;

  // Detaches, stops the worker (a running Analyze finishes first) and drops everything
  // undelivered. Runs once; the destructor of every subclass calls it before its own parts
  // go, because the worker calls the subclass.
  void StopAnalyzer();

 private:
  friend class TGstAnalyzerConsumer;
  friend class TGstAnalyzerThread;

  void AttachAnalyzer();
  void DetachAnalyzer();
  void ForgetEngine();
  bool ReadyForFrame();
  void PushAnalysisFrame(TGstAnalysisFrame* frame);
  TGstAnalysisFrame* TakePendingFrame();
  void PrepareAnalysisFrame(TGstAnalysisFrameRef& frame);
  void FinishAnalysis();
  void RunWorker(TGstAnalyzerThread& thread);
  void DeliverAnalyzerMessage();
  void PostItem(std::unique_ptr<TGstAnalyzerItem> item);

  // Lock guards the fields after the four that follow it; the engine's streaming threads (the
  // consumer's questions and frames), the worker and the user-interface thread all meet there.
  // It is held only for short looks and changes, never while Analyze runs, the engine is
  // called or a message is delivered. WantsFrames and WantsColorFrames are asked with it held.
  // Declared first, so that it outlives the worker and its event.
  mutable base::RecursiveLock Lock;

  // Not guarded: set up, attach, detach and notifications run on the user-interface thread.
  base::Event Event{base::Event::Reset::Auto};  // wakes the worker for a frame or for its end
  std::unique_ptr<TGstAnalyzerThread> Thread;  // made on the first attach, ended by StopAnalyzer
  // Made with the analyser and kept to its end; the engine's list only refers to it.
  std::unique_ptr<TGstAnalyzerConsumer> FConsumer;
  base::Component* FVideoSource = nullptr;

  // Guarded by Lock.
  TGstEngine* FEngine = nullptr;  // set and cleared on attach and detach, read by Engine()
  bool FActive = true;
  double FMaxRate = 4.0;
  TGstRangeExpansion FRangeExpansion = greOff;  // read by the worker as it prepares a frame
  TGstAnalysisFrame* Pending = nullptr;  // the one frame waiting for the worker; owned
  bool Busy = false;                     // the worker is in Analyze
  uint64_t NextTick = 0;                 // no frame is taken before this tick (MaxRate)
  std::deque<std::unique_ptr<TGstAnalyzerItem>> Messages;  // posted, not yet delivered
  bool Destroying = false;  // set once by StopAnalyzer: nothing more is taken or queued
  bool Stopped = false;     // StopAnalyzer has run
  std::string LastWarning;  // the last warning posted, so a repeat is not queued again
};

}  // namespace flumari
