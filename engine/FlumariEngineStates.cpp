// Engine states and the pipeline's start, finish, stop and teardown (command thread).
#include "base/Memory.h"
#include "base/Tick.h"
#include "engine/FlumariDevices.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariEngineTexts.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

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
  if (!HasPipeline()) return;
  SetPipelineState(GST_STATE_NULL);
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
  Gate.GateDeadline = 0;
  Gate.GateDecodeKinds = TGstMediaKinds();
  Gate.GateProbes.clear();
}

}  // namespace flumari
