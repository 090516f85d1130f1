// Engine states and the pipeline's start, finish, stop and teardown (command thread).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/Memory.h"
#include "base/Tick.h"
#include "engine/FlumariDevices.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariEngineTexts.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

// How long a pipeline may take to stop before it is left behind.
constexpr int kTeardownBoundMs = 5000;

// Sets the pipeline to NULL on a thread of its own and waits up to `ms` for it; false when the
// change had not ended by then. A source stuck inside GStreamer blocks the change without end
// (rtspsrc of GStreamer 1.22 waits for the rest of an interleaved frame that a server started
// and never finished). The thread holds a reference to the pipeline of its own, dropped when
// the change ends, however late, and knows nothing of the engine.
bool StopPipelineWithin(GstElement* pipeline, int ms) {
  struct TStopCall {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
  };
  auto call = std::make_shared<TStopCall>();
  api::gst_object_ref(pipeline);
  GstElementRef held(pipeline);
  try {
    std::thread([call, held = std::move(held)]() mutable {
      MaskFpuExceptions();
      api::gst_element_set_state(held.get(), GST_STATE_NULL);
      held.reset();
      std::lock_guard<std::mutex> lock(call->Mutex);
      call->Finished = true;
      call->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the change runs here, as long as it takes.
    api::gst_element_set_state(pipeline, GST_STATE_NULL);
    return true;
  }
  std::unique_lock<std::mutex> lock(call->Mutex);
  return call->Done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return call->Finished; });
}

// What the warning about a pipeline left behind calls it.
std::string SourceName(const TGstSourceSettings& s) {
  switch (s.Kind()) {
    case gskFile:
    case gskUri: return HideUriUserInfo(s.Location());
    case gskTest: return "the test source";
    case gskDescription: return HideUriUserInfo(s.Description());
    case gskDevice: return "the capture devices";
  }
  return "";
}

}  // namespace

// Also the bus thread, when the pipeline reaches PAUSED or PLAYING.
void TGstEngine::SetEngineState(TGstEngineState newState) {
  base::RecursiveGuard lock(StateLock);
  if (newState == FState) return;
  auto item = std::make_unique<TGstEventItem>();
  item->Kind = geeState;
  item->OldState = FState;
  item->NewState = newState;
  FState = newState;
  PostEvent(std::move(item));
}

// Any thread.
bool TGstEngine::HasPipeline() {
  base::RecursiveGuard lock(StateLock);
  return Pipeline != nullptr;
}

GstStateChangeReturn TGstEngine::SetPipelineState(GstState state) {
  GstElement* pipeline;
  {
    base::RecursiveGuard lock(StateLock);
    pipeline = Pipeline.get();
  }
  if (pipeline == nullptr) return GST_STATE_CHANGE_FAILURE;
  return api::gst_element_set_state(pipeline, state);
}

void TGstEngine::RequestState(GstState target) {
  FLUMARI_ON_COMMAND_THREAD();
  if (!HasPipeline()) {
    {
      base::RecursiveGuard lock(StateLock);
      Reconnect.RestartDeadline = 0;
      Reconnect.ReconnectAttempt = 0;
      Reconnect.ResumePosition = -1;
    }
    StartPipeline(target);
    return;
  }
  bool wait;
  {
    base::RecursiveGuard lock(StateLock);
    if (target == GST_STATE_PLAYING && TargetState != GST_STATE_PLAYING) ResumeTick = base::TickMs();
    TargetState = target;
    const bool deferred = Buffering && !Live;
    // While starting, PLAYING follows the preroll; but once the start has finished (the
    // pipeline prerolled towards PAUSED and only the state report is outstanding) nobody
    // would set it later, so it is set now.
    wait = target == GST_STATE_PLAYING && (deferred || (FState == gesStarting && !StartFinished));
    if (deferred && target == GST_STATE_PLAYING && StartFinished) PlayingDeferred = true;
  }
  if (wait) return;
  if (SetPipelineState(target) == GST_STATE_CHANGE_FAILURE) HandleError("The pipeline refused the state change");
}

void TGstEngine::StartPipeline(GstState target) {
  FLUMARI_ON_COMMAND_THREAD();
  std::string libraryPath;
  {
    base::RecursiveGuard lock(StateLock);
    ActiveSource->Assign(*PendingSource);
    ++Generation;
    ErrorReported = false;
    Reconnect.ReconnectPending = false;
    FLastError.clear();
    libraryPath = FLibraryPath;
  }
  ResetRuntimeState();
  {
    base::RecursiveGuard lock(StateLock);
    const uint64_t now = base::TickMs();
    TargetState = target;
    Live = ActiveSource->LiveMode() == gsmLive;
    StartTick = now;
    Record.CopyModeSource = Record.CopyModeAtPlay;
    Gate.Phase = Record.RecordRequested ? ggpWaiting : ggpIdle;
    AppliedVideoOutput = FVideoOutput;
    AppliedVideoRenderer = FVideoRenderer;
    AppliedVideoSink = FVideoSink;
    if (Reconnect.ResumePosition >= 0) {
      Seeking.PendingSeek = true;
      Seeking.PendingSeekPosition = Reconnect.ResumePosition;
      Seeking.PendingSeekAccurate = Reconnect.ResumeAccurate;
      FPosition = Reconnect.ResumePosition;
      Reconnect.ResumePosition = -1;
      Seeking.PositionHoldUntil = now + 3000;
    }
    Reconnect.ResumeAccurate = false;
  }
  SetEngineState(gesStarting);
  try {
    GstLibrary()->Load(libraryPath);
    api::gst_pb_utils_init();
    CreatePipeline(*ActiveSource);
    bool noPendingPads, openGate;
    {
      base::RecursiveGuard lock(StateLock);
      noPendingPads = Gate.PendingNoMorePads <= 0;
      openGate = Gate.GateWaiting() && noPendingPads;
      if (Gate.GateWaiting()) Gate.GateDeadline = base::TickMs() + 5000;
    }
    if (noPendingPads) LinkDefaultTracks();
    if (openGate) OpenRecordGate();
    const GstStateChangeReturn answer = SetPipelineState(GST_STATE_PAUSED);
    if (answer == GST_STATE_CHANGE_FAILURE) throw EGstEngineError(kPipelineStartFailure);
    if (answer == GST_STATE_CHANGE_NO_PREROLL && ActiveSource->LiveMode() == gsmAuto) SwitchToLive();
    if (answer != GST_STATE_CHANGE_ASYNC) HandleFinishStart();
  } catch (const EGstDeviceNotFound& e) {
    // A missing capture device may be plugged in later: with reconnection on, the error
    // path below schedules a retry instead of stopping.
    if (ActiveSource->AutoReconnect()) {
      TGstEngineMessage message;
      message.Text = e.what();
      message.Reconnectable = true;
      RequestReconnect(message);
    }
    HandleError(e.what());
  } catch (const std::exception& e) {
    HandleError(e.what());
  }
}

void TGstEngine::HandleFinishStart() {
  FLUMARI_ON_COMMAND_THREAD();
  if (!HasPipeline()) return;
  bool playing;
  {
    base::RecursiveGuard lock(StateLock);
    StartFinished = true;
    if (Buffering && !Live) {
      PlayingDeferred = true;
      return;
    }
    playing = TargetState == GST_STATE_PLAYING;
  }
  if (playing && SetPipelineState(GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    HandleError(kPipelineStartFailure);
}

void TGstEngine::StopPipeline(bool userStop) {
  FLUMARI_ON_COMMAND_THREAD();
  bool hasPipeline, running;
  {
    base::RecursiveGuard lock(StateLock);
    Reconnect.RestartDeadline = 0;
    Reconnect.ReconnectAttempt = 0;
    Reconnect.ResumePosition = -1;
    hasPipeline = Pipeline != nullptr;
    running = hasPipeline && FState == gesPlaying && !(Buffering && !Live);
  }
  if (hasPipeline) SetEngineState(gesStopping);
  EndRecording({.KeepRequested = userStop, .Running = running});
  TeardownPipeline();
  SetEngineState(gesStopped);
}

void TGstEngine::TeardownPipeline() {
  FLUMARI_ON_COMMAND_THREAD();
  GstElement* stopping;
  {
    base::RecursiveGuard lock(StateLock);
    stopping = Pipeline.get();
  }
  if (stopping == nullptr) return;
  if (!StopPipelineWithin(stopping, kTeardownBoundMs)) LeavePipelineBehind(stopping);
  std::unique_ptr<TGstBusThread> busThread;
  {
    base::RecursiveGuard lock(StateLock);
    busThread = std::move(BusThread);
  }
  if (busThread) {
    busThread->Shutdown();
    busThread.reset();
    RequeueEventDeliveries();
  }
  {
    base::RecursiveGuard structure(StructureLock);
    StopRecordBranch({.SendEos = false, .Continues = false, .Running = false});
  }
  DropAudioBranch();
  DropAnalysisBranch();
  RemoveEngineProbes();
  ClearLatestBuffer();
  FFrameBuffer->Clear();
  GstBusRef bus;
  GstElementRef pipeline;
  {
    base::RecursiveGuard structure(StructureLock);
    base::RecursiveGuard lock(StateLock);
    bus = std::move(Bus);
    pipeline = std::move(Pipeline);
  }
  if (bus) api::gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  bus.reset();
  pipeline.reset();
  ResetRuntimeState();
  // The streaming threads' frames and buffers are freed now; without this a player that
  // restarts its file grows by what every run left in the allocator.
  base::ReturnFreedMemory();
}

// The pipeline stays with the thread that stops it, and the rest of the teardown goes on: no
// element of it may call the engine any more, which may be gone by the time the change ends.
// Its sinks and branches stopped before the source that holds it, so no data flows through the
// engine's probes.
void TGstEngine::LeavePipelineBehind(GstElement* pipeline) {
  ForEachElement(
      api::gst_bin_iterate_recurse(GST_BIN_CAST(pipeline)),
      [](TGstEngine* engine, GObject* object) {
        api::g_signal_handlers_disconnect_matched(object, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, engine);
        if (ElementFactoryName(reinterpret_cast<GstElement*>(object)) == "appsink") {
          GstAppSinkCallbacks none{};
          api::gst_app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(object), &none, nullptr, nullptr);
        }
        return false;
      },
      this);
  std::string name;
  {
    base::RecursiveGuard lock(StateLock);
    name = SourceName(*ActiveSource);
  }
  ReportWarning("The pipeline of " + name + " did not stop within " + std::to_string(kTeardownBoundMs) +
                " ms and was left behind");
}

void TGstEngine::ResetRuntimeState() {
  ClearTracks();
  base::RecursiveGuard lock(StateLock);
  Live = false;
  SourceSeekable = false;
  WarningFold.Clear();
  FPosition = -1;
  FDuration = -1;
  Seeking.PendingSeek = false;
  AppliedRate = 1.0;
  Seeking.PositionHoldUntil = 0;
  Seeking.SeekInFlight = false;
  Audio.AudioFailed = false;
  Analysis.AnalysisFailed = false;
  Audio.AudioReadyDeadline = 0;
  Audio.AudioBranchBin.reset();
  TargetState = GST_STATE_VOID_PENDING;
  FLatency = -1;
  Buffering = false;
  StartFinished = false;
  PlayingDeferred = false;
  LastDataTick = 0;
  ResumeTick = 0;
  EosReached = false;
  DescriptionBin = nullptr;
  NextDescriptionPad = 0;
  SizeFilter = nullptr;
  VideoSinkElement = nullptr;
  OverlayElement = nullptr;
  FVideoSinkName.clear();
  DisplayWidth = 0;
  DisplayHeight = 0;
  RawOutputs = {};
  EncodedOutputs = {};
  Gate.Phase = ggpIdle;
  Gate.PendingNoMorePads = 0;
  // Errors of the last pipeline that were never read (its bus was flushed).
  RecordResults.BranchErrors.clear();
  Gate.GateDeadline = 0;
  Gate.GateDecodeKinds = TGstMediaKinds();
  Gate.GateProbes.clear();
}

}  // namespace flumari
