// The frame analyser: attaching to an engine, pacing, the worker and the deliveries.
#include "analysis/FlumariAnalyzer.h"

#include <cmath>

#include "base/FpuState.h"
#include "base/ThreadQueue.h"
#include "base/Tick.h"
#include "engine/FlumariEngine.h"

namespace flumari {

// Runs frame analysis on a worker thread, between the engine that supplies frames and the
// user-interface thread that receives results. PushAnalysisFrame, reached through the consumer,
// puts a frame into the single Pending slot and sets Event; RunWorker takes it, expands its range
// if asked, calls Analyze and then clears Busy. What Analyze posts goes into Messages, with one
// queued call for each item. StopAnalyzer ends this in a fixed order: refuse new work, detach from
// the engine, join the worker, then drop queued calls and leftovers.
const char TGstFrameAnalyzer::DeliverMethod = 0;

// --- Consumer ---

bool TGstAnalyzerConsumer::IsActive() {
  base::RecursiveGuard lock(Analyzer->Lock);
  return Analyzer->FActive && !Analyzer->Destroying && Analyzer->WantsFrames();
}

bool TGstAnalyzerConsumer::IsReady() { return Analyzer->ReadyForFrame(); }

bool TGstAnalyzerConsumer::WantsColor() { return Analyzer->WantsColorFrames(); }

void TGstAnalyzerConsumer::PushFrame(TGstAnalysisFrame* frame) { Analyzer->PushAnalysisFrame(frame); }

void TGstAnalyzerConsumer::EngineDetached() { Analyzer->ForgetEngine(); }

base::Component* TGstAnalyzerConsumer::OwnerComponent() { return Analyzer; }

// --- Worker thread ---

TGstAnalyzerThread::TGstAnalyzerThread(TGstFrameAnalyzer* analyzer)
    : base::Thread(base::kWorkerStackSize), Analyzer(analyzer) {
  // Started in the body, when Analyzer is already set, because Execute uses it at once.
  Start();
}

TGstAnalyzerThread::~TGstAnalyzerThread() { Shutdown(); }

void TGstAnalyzerThread::Execute() { Analyzer->RunWorker(*this); }

void TGstFrameAnalyzer::RunWorker(TGstAnalyzerThread& thread) {
  base::MaskFpuExceptions();
  while (!thread.Terminated()) {
    Event.WaitFor(base::kInfinite);
    // On termination a frame may still be pending; it stays in its slot and StopAnalyzer releases
    // it.
    if (thread.Terminated()) break;
    TGstAnalysisFrameRef frame(TakePendingFrame());
    if (!frame) continue;
    // An exception costs this one frame and becomes a warning; the thread goes on with the next.
    try {
      PrepareAnalysisFrame(frame);
      Analyze(frame.get());
    } catch (const std::exception& e) {
      PostAnalyzerWarning(e.what());
    } catch (...) {
      PostAnalyzerWarning("The analysis failed with an unknown error");
    }
    // The frame is dropped before Busy clears, so the worker has let go of it before another can
    // be accepted.
    frame.reset();
    FinishAnalysis();
  }
}

TGstAnalysisFrame* TGstFrameAnalyzer::TakePendingFrame() {
  base::RecursiveGuard lock(Lock);
  TGstAnalysisFrame* frame = Pending;
  Pending = nullptr;
  // Emptying the slot and setting Busy happen under one lock, so ReadyForFrame cannot find both
  // clear while a frame is on its way to Analyze.
  if (frame != nullptr) Busy = true;
  return frame;
}

void TGstFrameAnalyzer::PrepareAnalysisFrame(TGstAnalysisFrameRef& frame) {
  bool expand = false;
  switch (RangeExpansion()) {
    case greOff: break;
    case greStream: expand = frame->LimitedRange; break;
    case grePicture: expand = frame->Luma->LooksLimitedRange(); break;
  }
  // The frame may be shared and is read-only, so expansion makes a new one. Expanded runs before
  // reset drops the old reference, which keeps the source alive during the copy.
  if (expand) frame.reset(frame->Expanded());
}

void TGstFrameAnalyzer::FinishAnalysis() {
  base::RecursiveGuard lock(Lock);
  Busy = false;
}

// --- Component ---

TGstFrameAnalyzer::TGstFrameAnalyzer(base::Component* owner)
    : base::Component(owner), FConsumer(std::make_unique<TGstAnalyzerConsumer>(this)) {}

TGstFrameAnalyzer::~TGstFrameAnalyzer() { StopAnalyzer(); }

void TGstFrameAnalyzer::StopAnalyzer() {
  {
    base::RecursiveGuard lock(Lock);
    // The base destructor calls this again after a subclass has done so; the second call ends
    // here.
    if (Stopped) return;
    Stopped = true;
    Destroying = true;
  }
  // After this no engine thread is inside the consumer any more: removal waits for the
  // consumer-list lock, under which the engine calls its consumers.
  DetachAnalyzer();
  if (Thread) {
    Thread->Terminate();
    // Terminate comes before Set: in the other order the worker could wake, see no end and wait
    // again with nobody left to wake it.
    Event.Set();
    // Lock is not held while waiting, since the worker needs it to post results and to finish its
    // frame.
    Thread->WaitFor();
    Thread.reset();
  }
  base::ThreadQueue::Instance().Remove(this, &DeliverMethod);
  // Declared outside the block, so the dropped items are destroyed after Lock is released.
  std::deque<std::unique_ptr<TGstAnalyzerItem>> undelivered;
  TGstAnalysisFrame* pending = nullptr;
  {
    base::RecursiveGuard lock(Lock);
    pending = Pending;
    Pending = nullptr;
    undelivered.swap(Messages);
  }
  if (pending != nullptr) pending->Release();
}

void TGstFrameAnalyzer::SetVideoSource(base::Component* value) {
  if (value == FVideoSource) return;
  if (value != nullptr && dynamic_cast<IGstAnalysisSource*>(value) == nullptr)
    throw EGstAnalyzerError(Format("%s cannot give frames for analysis", value->Name().c_str()));
  DetachAnalyzer();
  if (FVideoSource != nullptr) FVideoSource->RemoveFreeNotification(this);
  FVideoSource = value;
  // The source reports its removal through Notification, which detaches and clears FVideoSource
  // before the pointer can dangle.
  if (value != nullptr) value->FreeNotification(this);
  AttachAnalyzer();
}

bool TGstFrameAnalyzer::Active() const {
  base::RecursiveGuard lock(Lock);
  return FActive;
}

void TGstFrameAnalyzer::SetActive(bool value) {
  {
    base::RecursiveGuard lock(Lock);
    if (FActive == value) return;
    FActive = value;
  }
  NotifyEngine();
}

double TGstFrameAnalyzer::MaxRate() const {
  base::RecursiveGuard lock(Lock);
  return FMaxRate;
}

void TGstFrameAnalyzer::SetMaxRate(double value) {
  base::RecursiveGuard lock(Lock);
  FMaxRate = value < 0 ? 0 : value;
  // Forgets the pause set under the old rate: after a change from 0.1 to 10 frames a second, the
  // next frame need not wait out the ten seconds.
  NextTick = 0;
}

TGstRangeExpansion TGstFrameAnalyzer::RangeExpansion() const {
  base::RecursiveGuard lock(Lock);
  return FRangeExpansion;
}

void TGstFrameAnalyzer::SetRangeExpansion(TGstRangeExpansion value) {
  base::RecursiveGuard lock(Lock);
  FRangeExpansion = value;
}

TGstEngine* TGstFrameAnalyzer::Engine() const {
  base::RecursiveGuard lock(Lock);
  return FEngine;
}

void TGstFrameAnalyzer::Loaded() {
  base::Component::Loaded();
  // A source set during loading was stored but not attached, so attaching is made up for here.
  AttachAnalyzer();
}

void TGstFrameAnalyzer::Notification(base::Component* component, Operation operation) {
  base::Component::Notification(component, operation);
  if (operation == Operation::Remove && component != nullptr && component == FVideoSource) {
    DetachAnalyzer();
    FVideoSource = nullptr;
  }
}

void TGstFrameAnalyzer::NotifyEngine() {
  TGstEngine* engine = Engine();
  if (engine != nullptr) engine->RequestAnalysisUpdate();
}

// --- Attaching ---

void TGstFrameAnalyzer::AttachAnalyzer() {
  if (Designing() || Loading() || FVideoSource == nullptr) return;
  {
    base::RecursiveGuard lock(Lock);
    if (Destroying) return;
  }
  auto* source = dynamic_cast<IGstAnalysisSource*>(FVideoSource);
  TGstEngine* engine = source != nullptr ? source->GetEngine() : nullptr;
  if (engine == nullptr) return;
  // The worker exists before the consumer is registered, so the first frame finds it waiting. A
  // later attach reuses it.
  if (!Thread) Thread = std::make_unique<TGstAnalyzerThread>(this);
  {
    base::RecursiveGuard lock(Lock);
    // Stored before registering: if set afterwards, it could overwrite the null that ForgetEngine
    // leaves when the engine goes in between.
    FEngine = engine;
  }
  engine->AddFrameConsumer(FConsumer.get());
}

void TGstFrameAnalyzer::DetachAnalyzer() {
  TGstEngine* engine = nullptr;
  {
    base::RecursiveGuard lock(Lock);
    engine = FEngine;
    // Reading and clearing in one step makes a repeated detach harmless, as it finds null and
    // skips the engine.
    FEngine = nullptr;
  }
  // Called without Lock: removal waits for the consumer-list lock, whose holder may be inside a
  // consumer call that waits for Lock. Holding both here would deadlock.
  if (engine != nullptr) engine->RemoveFrameConsumer(FConsumer.get());
}

void TGstFrameAnalyzer::ForgetEngine() {
  base::RecursiveGuard lock(Lock);
  FEngine = nullptr;
}

// --- Acceptance and pacing ---

bool TGstFrameAnalyzer::ReadyForFrame() {
  base::RecursiveGuard lock(Lock);
  return FActive && !Destroying && Pending == nullptr && !Busy && base::TickMs() >= NextTick &&
         WantsFrames();
}

void TGstFrameAnalyzer::PushAnalysisFrame(TGstAnalysisFrame* frame) {
  if (frame == nullptr) return;
  {
    base::RecursiveGuard lock(Lock);
    // Being ready and being handed a frame are separate calls, so the slot is checked again. A
    // refused frame needs no release, because no reference has been taken yet.
    if (Pending != nullptr || Busy || Destroying) return;
    frame->AddRef();
    Pending = frame;
    NextTick = 0;
    // At 4 frames a second the pause is 250 ms: a frame taken at tick 10000 keeps others out until
    // 10250. With no limit NextTick stays 0, which any tick passes.
    if (FMaxRate > 0) {
      // Rates so low that the pause would not fit the tick wait for the longest pause the
      // tick can hold instead of overflowing.
      const double pause = std::nearbyint(1000.0 / FMaxRate);
      // Leaves room for adding the current tick below the unsigned 64-bit limit of about 1.8e19.
      constexpr double kLongestPause = 4.0e18;
      NextTick = base::TickMs() + uint64_t(pause < kLongestPause ? pause : kLongestPause);
    }
  }
  Event.Set();
}

// --- Results ---

void TGstFrameAnalyzer::PostAnalyzerMessage(std::unique_ptr<TGstAnalyzerItem> item) { PostItem(std::move(item)); }

void TGstFrameAnalyzer::PostAnalyzerWarning(const std::string& text) {
  {
    base::RecursiveGuard lock(Lock);
    // Compares with the last posted text alone: A, A, B, A is queued as A, B, A. A success in
    // between does not reset it.
    if (text == LastWarning) return;
    LastWarning = text;
  }
  PostItem(std::make_unique<TGstAnalyzerWarning>(text));
}

void TGstFrameAnalyzer::PostItem(std::unique_ptr<TGstAnalyzerItem> item) {
  if (!item) return;
  base::RecursiveGuard lock(Lock);
  if (Destroying) return;  // the item is freed on the way out
  Messages.push_back(std::move(item));
  // Queued under the lock, so the destructor's removal meets every call made before it
  // set Destroying.
  base::ThreadQueue::Instance().Queue(this, &DeliverMethod, [this] { DeliverAnalyzerMessage(); });
}

int32_t TGstFrameAnalyzer::PendingMessageCount() const {
  base::RecursiveGuard lock(Lock);
  return int32_t(Messages.size());
}

void TGstFrameAnalyzer::DeliverAnalyzerMessage() {
  std::unique_ptr<TGstAnalyzerItem> item;
  {
    base::RecursiveGuard lock(Lock);
    if (Destroying || Messages.empty()) return;
    item = std::move(Messages.front());
    // Taken out before the handler runs, so PendingMessageCount no longer counts it and the
    // handler runs without Lock.
    Messages.pop_front();
  }
  // `item` frees the object also when a handler raises.
  if (auto* warning = dynamic_cast<TGstAnalyzerWarning*>(item.get())) {
    if (OnWarning) OnWarning(this, warning->Text);
  } else {
    DeliverResult(item);
  }
}

const base::PropertyTable<TGstFrameAnalyzer>& TGstFrameAnalyzer::Properties() {
  static const base::PropertyTable<TGstFrameAnalyzer> table = [] {
    base::PropertyTable<TGstFrameAnalyzer> t;
    // The last argument of each entry equals the initial value of its field; change both together.
    t.Add<bool>("Active", &TGstFrameAnalyzer::Active, &TGstFrameAnalyzer::SetActive, true)
        .Add<double>("MaxRate", &TGstFrameAnalyzer::MaxRate, &TGstFrameAnalyzer::SetMaxRate, 4.0)
        .Add<TGstRangeExpansion>("RangeExpansion", &TGstFrameAnalyzer::RangeExpansion,
                                 &TGstFrameAnalyzer::SetRangeExpansion, greOff);
    return t;
  }();
  return table;
}

}  // namespace flumari
