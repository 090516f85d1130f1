// The bus thread: bus messages become events and commands; a periodic tick checks the rest.
// It never changes the pipeline's state itself.
#include <cstring>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariSourceFailures.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

constexpr GstClockTime kPopTimeout = 100 * GST_MSECOND;
constexpr uint64_t kTickPeriodMs = 200;
// How far short of its duration an end of stream may come and still be the stream's end.
constexpr int64_t kEndSlack = 1500 * GST_MSECOND;
constexpr GstMessageType kBusMessageTypes = static_cast<GstMessageType>(
    GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_BUFFERING | GST_MESSAGE_STATE_CHANGED |
    GST_MESSAGE_ELEMENT | GST_MESSAGE_LATENCY | GST_MESSAGE_ASYNC_DONE);

// True when `object` lies inside `ancestor` (or is it).
bool LiesInside(GstObject* object, GstElement* ancestor) {
  if (object == nullptr || ancestor == nullptr) return false;
  return object == GST_OBJECT_CAST(ancestor) || api::gst_object_has_as_ancestor(object, GST_OBJECT_CAST(ancestor));
}

}  // namespace

TGstBusThread::TGstBusThread(TGstEngine* engine) : Thread(base::kWorkerStackSize), Engine(engine) {}

TGstBusThread::~TGstBusThread() { Shutdown(); }

void TGstBusThread::Execute() { Engine->RunBusLoop(*this); }

bool TGstEngine::OnBusThread() const {
  const auto* thread = dynamic_cast<const TGstBusThread*>(base::Thread::Current());
  return thread != nullptr && thread->Serves(this);
}

void TGstEngine::RunBusLoop(TGstBusThread& thread) {
  MaskFpuExceptions();
  GstBus* bus;
  {
    base::RecursiveGuard lock(StateLock);
    bus = Bus.get();
  }
  uint64_t nextTick = 0;
  while (!thread.Terminated()) {
    if (GstMessageRef message{api::gst_bus_timed_pop_filtered(bus, kPopTimeout, kBusMessageTypes)})
      HandleBusMessage(message.get());
    if (base::TickMs() < nextTick) continue;
    nextTick = base::TickMs() + kTickPeriodMs;
    try {
      BusTick();
    } catch (const std::exception& e) {
      PostErrorReport(e.what());
    } catch (...) {
      PostErrorReport("Internal failure of the bus thread");
    }
  }
  // What the pipeline posted on its way down is still handled.
  while (GstMessageRef message{api::gst_bus_pop_filtered(bus, kBusMessageTypes)}) HandleBusMessage(message.get());
}

void TGstEngine::HandleBusMessage(GstMessage* message) {
  FLUMARI_ON_BUS_THREAD();
  try {
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_STATE_CHANGED: HandleStateChanged(message); break;
      case GST_MESSAGE_ERROR: HandleErrorMessage(message); break;
      case GST_MESSAGE_WARNING: HandleWarningMessage(message); break;
      case GST_MESSAGE_ELEMENT: HandleElementMessage(message); break;
      case GST_MESSAGE_LATENCY: PostCommand(gecRecalculateLatency); break;
      case GST_MESSAGE_EOS: HandleEosMessage(message); break;
      case GST_MESSAGE_BUFFERING: HandleBufferingMessage(message); break;
      case GST_MESSAGE_ASYNC_DONE: HandleAsyncDone(message); break;
      default: break;
    }
  } catch (const std::exception& e) {
    PostErrorReport(e.what());
  } catch (...) {
    PostErrorReport("Internal failure while handling a bus message");
  }
}

void TGstEngine::ParseMessage(TGstEngineMessage& result, GstMessage* message, bool isError) {
  result = TGstEngineMessage();
  GErrorRef error;
  GCharRef debugText;
  if (isError)
    api::gst_message_parse_error(message, OutParam(error), OutParam(debugText));
  else
    api::gst_message_parse_warning(message, OutParam(error), OutParam(debugText));
  if (error) {
    TGstSourceKind kind;
    {
      base::RecursiveGuard lock(StateLock);
      kind = ActiveSource->Kind();
    }
    result.Reconnectable = IsReconnectableSourceError(kind, error->domain, error->code);
  }
  GErrorText(result.Text, error.get(), "Unknown GStreamer message");
  result.Detail = FromUtf8(debugText.get());
  SplitEmbeddedDebugText(result.Text, result.Detail);
  if (GST_MESSAGE_SRC(message) != nullptr) {
    GCharRef path(api::gst_object_get_path_string(GST_MESSAGE_SRC(message)));
    result.SourcePath = FromUtf8(path.get());
  }
}

std::string TGstEngine::SystemErrorReason(const std::string& detail) {
  // GStreamer's elements write errno's text after this mark.
  static constexpr const char* kMark = "system error: ";
  const size_t at = detail.find(kMark);
  if (at == std::string::npos) return std::string();
  const size_t start = at + std::strlen(kMark);
  std::string reason = detail.substr(start, detail.find('\n', start) - start);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

std::string TGstEngine::ErrorMessageReason(GstMessage* message) {
  GErrorRef error;
  GCharRef debugText;
  api::gst_message_parse_error(message, OutParam(error), OutParam(debugText));
  const std::string reason = SystemErrorReason(FromUtf8(debugText.get()));
  std::string text, detail;
  GErrorText(text, error.get(), "");
  SplitEmbeddedDebugText(text, detail);
  return reason.empty() ? text : reason;
}

bool TGstEngine::IsBranchMessage(GstObject* source) {
  if (source == nullptr) return false;
  GstElement* pipeline;
  {
    // Branches first: a bin leaves that list only after it left the pipeline, so an element
    // seen in neither place was never a branch's or lost it for good.
    base::RecursiveGuard lock(StateLock);
    for (GstElement* bin : Branches)
      if (LiesInside(source, bin)) return true;
    pipeline = Pipeline.get();
  }
  if (LiesInside(source, pipeline)) return false;
  // Outside the pipeline, a branch bin already taken out still parents its elements. An
  // element without a parent is no branch's: a source that its decoder dropped on failure.
  GstObjectRef<GstObject> parent(api::gst_object_get_parent(source));
  return parent != nullptr;
}

bool TGstEngine::IsAnalysisBranchMessage(GstObject* source) {
  base::RecursiveGuard lock(StateLock);
  return Analysis.AnalysisBin != nullptr && source != nullptr && LiesInside(source, Analysis.AnalysisBin);
}

bool TGstEngine::IsAudioBranchMessage(GstObject* source) {
  base::RecursiveGuard lock(StateLock);
  return Audio.AudioBranchBin != nullptr && source != nullptr && LiesInside(source, Audio.AudioBranchBin.get());
}

// The first error or warning of the audio branch says why the sound went and has the branch
// dropped; what follows it from the same branch is that failure again.
void TGstEngine::HandleAudioBranchFailure(const TGstEngineMessage& message, GstObject* source) {
  {
    base::RecursiveGuard lock(StateLock);
    if (Audio.AudioFailed) return;
    Audio.AudioFailed = true;
    Audio.AudioFailureSource = RefGstObject(source);
  }
  PostMessageEvent(geeWarning, message);
  PostCommand(gecDropAudioBranch);
}

bool TGstEngine::IsFromAudioFailureSource(GstObject* source) {
  base::RecursiveGuard lock(StateLock);
  return Audio.AudioFailed && Audio.AudioFailureSource && source != nullptr &&
         LiesInside(source, GST_ELEMENT_CAST(Audio.AudioFailureSource.get()));
}

// Runs on the thread that posts the message.
GstBusSyncReply TGstEngine::BusSyncHandler(GstBus* bus, GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: return PrepareWindowHandleSyncHandler(bus, message);
    case GST_MESSAGE_ERROR:
      CutFailingRecordBranch(message);
      CutFailingAudioBranch(GST_MESSAGE_SRC(message));
      break;
    case GST_MESSAGE_WARNING: CutFailingAudioBranch(GST_MESSAGE_SRC(message)); break;
    default: break;
  }
  return GST_BUS_PASS;
}

// An element of the audio branch posts its failure before it returns the failure upstream,
// where it would reach the tee and stop the source. Its tee pads are given back first: the
// tee then takes even a push that is still under way as one to a pad that is gone.
void TGstEngine::CutFailingAudioBranch(GstObject* source) {
  base::RecursiveGuard lock(StateLock);
  if (Audio.AudioBranch == nullptr || source == nullptr || !LiesInside(source, Audio.AudioBranch->Bin.get())) return;
  for (auto& item : Audio.AudioBranch->Pads) ReleaseTeePad(*item);
}

void TGstEngine::HandleErrorMessage(GstMessage* message) {
  FLUMARI_ON_BUS_THREAD();
  bool settled;
  {
    base::RecursiveGuard lock(StateLock);
    settled = ErrorReported || Reconnect.ReconnectPending;
  }
  GstObject* source = GST_MESSAGE_SRC(message);
  const bool fromRecording = TakeRecordBranchError(message);
  // Recording branch errors are handled even when settled.
  if (IsRecordBranchObject(source) || IsPreviousRecordBranchObject(source)) {
    TGstEngineMessage m;
    ParseMessage(m, message, true);
    m.Text = RecordBranchErrorText(message, m);
    m.Detail = RecordSinkFileNames(source, m.Detail);
    HandleRecordBranchError(source, m, settled);
    return;
  }
  // Of a recording branch that is gone: its file failed or ended already.
  if (fromRecording) return;
  if (settled) return;
  if (IsFromAudioFailureSource(source)) return;
  TGstEngineMessage m;
  ParseMessage(m, message, true);
  if (IsBranchMessage(source)) {
    if (IsAnalysisBranchMessage(source)) {
      m.Text = "Frame analysis stopped: " + m.Text;
      PostMessageEvent(geeWarning, m);
      PostCommand(gecDropAnalysisBranch);
    } else if (IsAudioBranchMessage(source)) {
      HandleAudioBranchFailure(m, source);
    } else {
      // A branch that is gone already needs nothing more than the warning.
      PostMessageEvent(geeWarning, m);
    }
    return;
  }
  ExplainTlsFailure(message, m);
  NameProxyOfFailure(message, m);
  RouteSourceError(m);
}

void TGstEngine::RouteSourceError(const TGstEngineMessage& message) {
  bool autoReconnect;
  {
    base::RecursiveGuard lock(StateLock);
    autoReconnect = ActiveSource->AutoReconnect();
  }
  if (message.Reconnectable && autoReconnect) {
    RequestReconnect(message);
    return;
  }
  ReportError(message.Text, message.Detail, message.SourcePath);
  PostStampedCommand(gecStopAfterError);
}

void TGstEngine::HandleWarningMessage(GstMessage* message) {
  FLUMARI_ON_BUS_THREAD();
  TGstEngineMessage m;
  ParseMessage(m, message, false);
  // A sink that warns has lost its device (a sound server that went): the sound goes with it.
  if (IsAudioBranchMessage(GST_MESSAGE_SRC(message))) {
    HandleAudioBranchFailure(m, GST_MESSAGE_SRC(message));
    return;
  }
  if (IsFromAudioFailureSource(GST_MESSAGE_SRC(message))) return;
  if (IsSrtPassphraseRefusal(message)) {
    HandleSrtRefusal(m);
    return;
  }
  {
    base::RecursiveGuard lock(StateLock);
    if (!WarningFold.Admit(m.SourcePath, m.Text, base::TickMs())) return;
  }
  PostMessageEvent(geeWarning, m);
}

void TGstEngine::HandleElementMessage(GstMessage* message) {
  FLUMARI_ON_BUS_THREAD();
  const GstStructure* structure = api::gst_message_get_structure(message);
  if (structure != nullptr) {
    if (api::gst_structure_has_name(structure, "GstBinForwarded")) {
      RecordSinkEos(structure);
      return;
    }
    if (api::gst_structure_has_name(structure, "splitmuxsink-fragment-opened") ||
        api::gst_structure_has_name(structure, "splitmuxsink-fragment-closed")) {
      RecordFragmentMessage(message, structure);
      return;
    }
  }
  if (api::gst_is_missing_plugin_message(message)) {
    GCharRef description(api::gst_missing_plugin_message_get_description(message));
    ReportWarning("Missing GStreamer plugin: " + FromUtf8(description.get()));
  }
}

void TGstEngine::HandleEosMessage(GstMessage*) {
  FLUMARI_ON_BUS_THREAD();
  bool unexpected;
  {
    base::RecursiveGuard lock(StateLock);
    unexpected = ActiveSource->AutoReconnect() && (Live || (!SourceSeekable && FDuration < 0));
  }
  if (unexpected) {
    TGstEngineMessage m;
    m.Text = "The stream ended unexpectedly";
    m.Reconnectable = true;
    RequestReconnect(m);
    return;
  }
  UpdatePositionDuration();
  auto item = std::make_unique<TGstEventItem>();
  item->Kind = geeEos;
  base::RecursiveGuard lock(StateLock);
  // An end well short of the duration is a download that broke off (a server that went looks
  // like the end of the file to souphttpsrc): the watchdog still watches that one.
  EosReached = FDuration <= 0 || FPosition < 0 || FPosition + kEndSlack >= FDuration;
  PostEvent(std::move(item));
}

void TGstEngine::HandleBufferingMessage(GstMessage* message) {
  FLUMARI_ON_BUS_THREAD();
  gint percent = 0;
  api::gst_message_parse_buffering(message, &percent);
  bool changed;
  {
    base::RecursiveGuard lock(StateLock);
    const bool buffering = percent < 100;
    changed = buffering != Buffering;
    Buffering = buffering;
  }
  auto item = std::make_unique<TGstEventItem>();
  item->Kind = geeBuffering;
  item->Percent = percent;
  PostEvent(std::move(item));
  if (changed) PostCommand(gecApplyBuffering);
}

void TGstEngine::HandleStateChanged(GstMessage* message) {
  FLUMARI_ON_BUS_THREAD();
  GstElement* pipeline;
  {
    base::RecursiveGuard lock(StateLock);
    pipeline = Pipeline.get();
  }
  if (pipeline == nullptr || GST_MESSAGE_SRC(message) != GST_OBJECT_CAST(pipeline)) return;
  GstState oldState, newState, pending;
  api::gst_message_parse_state_changed(message, &oldState, &newState, &pending);
  {
    base::RecursiveGuard lock(StateLock);
    if (newState == GST_STATE_PAUSED && TargetState == GST_STATE_PLAYING && FState == gesStarting) {
      PostStampedCommand(gecFinishStart);
      return;
    }
    if (newState != TargetState) return;
  }
  UpdateSeekable();
  UpdatePositionDuration();
  std::unique_ptr<TGstCommandItem> seek;
  {
    // The target is read again in the same section that reports the state, so a Play that
    // changed it meanwhile is either seen here or sees the new state itself.
    base::RecursiveGuard lock(StateLock);
    if (FState == gesStopped || FState == gesStopping) return;
    if (newState != TargetState) {
      if (newState == GST_STATE_PAUSED && TargetState == GST_STATE_PLAYING && FState == gesStarting)
        PostStampedCommand(gecFinishStart);
      return;
    }
    SetEngineState(newState == GST_STATE_PLAYING ? gesPlaying : gesPaused);
    if (Seeking.PendingSeek) {
      seek = std::make_unique<TGstCommandItem>();
      seek->Command = gecSeek;
      seek->Position = Seeking.PendingSeekPosition;
      seek->Accurate = Seeking.PendingSeekAccurate;
      Seeking.PendingSeek = false;
    }
  }
  PostCommand(gecApplyAudio);
  PostCommand(gecApplyRecording);
  PostCommand(gecApplyRate);
  PostCommand(gecApplyAnalysis);
  if (seek) QueueCommand(std::move(seek));
  PostCommand(gecApplyTracks);
}

void TGstEngine::BusTick() {
  FLUMARI_ON_BUS_THREAD();
  CheckAudioReadyTimeout();
  CheckGateTimeout();
  CheckHoldTimeout();
  CheckRotation();
  CheckRecordFileGone();
  CheckStall();
  bool update;
  {
    base::RecursiveGuard lock(StateLock);
    update = FState == gesPaused || FState == gesPlaying;
    // A segment writer that failed blocks a position query until its branch is dropped,
    // which the error waiting behind this tick asks for.
    if (!RecordResults.BranchErrors.empty()) update = false;
  }
  if (update) UpdatePositionDuration();
}

void TGstEngine::UpdatePositionDuration() {
  GstElement* pipeline;
  bool hold;
  {
    base::RecursiveGuard lock(StateLock);
    pipeline = Pipeline.get();
    hold = Seeking.PositionHoldUntil != 0 && base::TickMs() < Seeking.PositionHoldUntil;
  }
  if (pipeline == nullptr) return;
  int64_t position = 0;
  if (!hold && QueryPlayedPosition(position)) {
    base::RecursiveGuard lock(StateLock);
    if (Seeking.PositionHoldUntil == 0 || base::TickMs() >= Seeking.PositionHoldUntil) FPosition = position;
  }
  gint64 value = 0;
  if (api::gst_element_query_duration(pipeline, GST_FORMAT_TIME, &value)) {
    base::RecursiveGuard lock(StateLock);
    FDuration = value;
  }
}

}  // namespace flumari
