// The one error path, error reports, reconnection with back-off, and the stall watchdog.
#include <algorithm>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

constexpr uint64_t kHealthyPlaybackMs = 5000;

}  // namespace

bool TGstEngine::IsReconnectableError(GQuark domain, int code) {
  if (domain == api::gst_resource_error_quark())
    return code != GST_RESOURCE_ERROR_SETTINGS && code != GST_RESOURCE_ERROR_NO_SPACE_LEFT &&
           code != GST_RESOURCE_ERROR_NOT_AUTHORIZED;
  if (domain == api::gst_stream_error_quark())
    return code == GST_STREAM_ERROR_FAILED || code == GST_STREAM_ERROR_TYPE_NOT_FOUND ||
           code == GST_STREAM_ERROR_DECODE || code == GST_STREAM_ERROR_DEMUX;
  return false;
}

bool TGstEngine::IsReconnectableSourceError(TGstSourceKind kind, GQuark domain, int code) {
  if (kind == gskFile && ((domain == api::gst_resource_error_quark() && code == GST_RESOURCE_ERROR_NOT_FOUND) ||
                          (domain == api::gst_stream_error_quark() && code == GST_STREAM_ERROR_TYPE_NOT_FOUND)))
    return false;
  return IsReconnectableError(domain, code);
}

void TGstEngine::ReportError(const std::string& text, const std::string& detail, const std::string& sourcePath) {
  TGstEngineMessage message;
  message.Text = text;
  message.Detail = detail;
  message.SourcePath = sourcePath;
  message.Fatal = true;
  base::RecursiveGuard lock(StateLock);
  ErrorReported = true;
  FLastError = HideUriUserInfo(text);
  PostMessageEvent(geeError, message);
}

void TGstEngine::HandleError(const std::string& text) {
  FLUMARI_ON_COMMAND_THREAD();
  RememberResumePoint();
  bool reconnect;
  {
    base::RecursiveGuard lock(StateLock);
    reconnect = Reconnect.ReconnectPending && !ErrorReported;
  }
  EndRecording({.KeepRequested = reconnect, .Running = false});
  TeardownPipeline();
  bool reported;
  {
    base::RecursiveGuard lock(StateLock);
    reported = ErrorReported;
    reconnect = Reconnect.ReconnectPending && !ErrorReported;
  }
  if (reconnect) {
    ScheduleReconnect();
    return;
  }
  if (!reported) ReportError(text, "", "");
  SetEngineState(gesStopped);
}

void TGstEngine::RequestReconnect(const TGstEngineMessage& message) {
  auto item = std::make_unique<TGstCommandItem>();
  item->Command = gecReconnect;
  {
    base::RecursiveGuard lock(StateLock);
    if (Reconnect.ReconnectPending || ErrorReported) return;
    Reconnect.ReconnectPending = true;
    Reconnect.ReconnectReason = message.Text;
    item->Generation = Generation;
  }
  PostMessageEvent(geeWarning, message);
  QueueCommand(std::move(item));
}

void TGstEngine::RememberResumePoint() {
  base::RecursiveGuard lock(StateLock);
  Reconnect.RestoreState = TargetState;
  // A start that failed before it reached its state never made its seek: the position it
  // was to resume at still holds, however many restarts fail in a row.
  if (Seeking.PendingSeek) {
    Reconnect.ResumePosition = Seeking.PendingSeekPosition;
    Reconnect.ResumeAccurate = Seeking.PendingSeekAccurate;
    return;
  }
  Reconnect.ResumePosition = -1;
  if (SourceSeekable && !Live && FPosition > 0) Reconnect.ResumePosition = FPosition;
}

void TGstEngine::HandleReconnect() {
  FLUMARI_ON_COMMAND_THREAD();
  RememberResumePoint();
  EndRecording({.KeepRequested = true, .Running = false});
  TeardownPipeline();
  ScheduleReconnect();
}

void TGstEngine::ScheduleReconnect() {
  int32_t attempt;
  std::string reason;
  int32_t maxAttempts;
  int64_t delay, maxDelay;
  {
    base::RecursiveGuard lock(StateLock);
    attempt = ++Reconnect.ReconnectAttempt;
    reason = Reconnect.ReconnectReason;
    maxAttempts = ActiveSource->ReconnectMaxAttempts();
    // Negative delays count as 0, so the doubling below can neither overflow nor loop long.
    delay = std::max<int64_t>(0, ActiveSource->ReconnectDelay());
    maxDelay = std::max<int64_t>(0, ActiveSource->ReconnectMaxDelay());
  }
  if (maxAttempts > 0 && attempt > maxAttempts) {
    ReportError("Giving up after " + std::to_string(attempt - 1) + " reconnection attempts: " + reason, "", "");
    EndRecording({.KeepRequested = false, .Running = false});
    SetEngineState(gesStopped);
    return;
  }
  for (int32_t n = attempt; n > 1 && delay > 0 && maxDelay > delay; --n) delay *= 2;
  if (delay > maxDelay) delay = maxDelay;
  SetEngineState(gesReconnecting);
  auto item = std::make_unique<TGstEventItem>();
  item->Kind = geeReconnecting;
  item->Delay = static_cast<int32_t>(delay);
  {
    base::RecursiveGuard lock(StateLock);
    item->Attempt = Reconnect.ReconnectAttempt;
    Reconnect.RestartDeadline = base::TickMs() + static_cast<uint64_t>(delay);
    PostEvent(std::move(item));
  }
}

void TGstEngine::RestartPipeline() {
  FLUMARI_ON_COMMAND_THREAD();
  GstState target;
  {
    base::RecursiveGuard lock(StateLock);
    Reconnect.RestartDeadline = 0;
    target = Reconnect.RestoreState;
  }
  // A failure before the first target state leaves no state to restore: play.
  if (target != GST_STATE_PAUSED && target != GST_STATE_PLAYING) target = GST_STATE_PLAYING;
  StartPipeline(target);
}

void TGstEngine::NoteDataReceived() {
  base::RecursiveGuard lock(StateLock);
  LastDataTick = base::TickMs();
}

GstPadProbeReturn TGstEngine::SourceDataProbe(GstPad*, GstPadProbeInfo*) {
  NoteDataReceived();
  return GST_PAD_PROBE_OK;
}

void TGstEngine::CheckStall() {
  FLUMARI_ON_BUS_THREAD();
  bool stalled;
  int32_t timeout;
  {
    base::RecursiveGuard lock(StateLock);
    // The tick is read inside the lock: read before it, a streaming thread could note
    // newer data meanwhile and the unsigned difference would wrap into a false stall.
    const uint64_t now = base::TickMs();
    // Paused time is no stall: the time counts again from the return to playing.
    const uint64_t since = std::max({StartTick, LastDataTick, ResumeTick});
    const uint64_t idle = now > since ? now - since : 0;
    if (LastDataTick != 0 && Reconnect.ReconnectAttempt > 0 && now - StartTick >= kHealthyPlaybackMs &&
        now - std::min(now, LastDataTick) < kHealthyPlaybackMs)
      Reconnect.ReconnectAttempt = 0;
    timeout = ActiveSource->StallTimeout();
    // After its end a stream sends nothing more, and a started pipeline that the engine holds
    // paused for buffering is paused; neither is stalled.
    const bool heldForBuffering = StartFinished && Buffering && !Live;
    stalled = ActiveSource->AutoReconnect() && timeout > 0 && TargetState == GST_STATE_PLAYING &&
              (FState == gesStarting || FState == gesPlaying) && !EosReached && !heldForBuffering &&
              idle >= static_cast<uint64_t>(timeout);
  }
  if (!stalled) return;
  TGstEngineMessage message;
  message.Text = "No data received for " + std::to_string(timeout) + " ms";
  message.Reconnectable = true;
  RequestReconnect(message);
}

}  // namespace flumari
