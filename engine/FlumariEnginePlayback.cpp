// Timing rules of a running pipeline: queue limits, live mode, buffering, latency, seeking
// and the playback rate (command thread, except where noted).
#include <algorithm>
#include <cmath>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

// Also the streaming thread that builds an output, and (the live limits) the one that opens
// the start-up audio branch.
void TGstEngine::SetQueueLimits(GstElement* queue) {
  bool live;
  {
    base::RecursiveGuard lock(StateLock);
    live = Live;
  }
  if (live)
    ApplyLiveQueueLimits(queue);
  else
    SetObjectProperty(queue, "max-size-time", "300000000");
}

void TGstEngine::ApplyLiveQueueLimits(GstElement* queue) {
  int64_t latency;
  {
    base::RecursiveGuard lock(StateLock);
    latency = FLatency;
  }
  const int64_t limit = std::max<int64_t>(4000000000LL, latency + 1000000000LL);
  SetObjectProperty(queue, "leaky", "downstream");
  SetObjectProperty(queue, "max-size-buffers", "0");
  SetObjectProperty(queue, "max-size-bytes", "0");
  SetObjectProperty(queue, "max-size-time", std::to_string(limit));
}

void TGstEngine::RequeueLiveQueues() {
  base::RecursiveGuard structure(StructureLock);
  for (int k = 0; k < kMediaKindCount; ++k) {
    GstElement* raw;
    GstElement* decode;
    {
      base::RecursiveGuard lock(StateLock);
      raw = RawOutputs[k].Queue;
      decode = EncodedOutputs[k].Queue;
    }
    if (raw != nullptr) ApplyLiveQueueLimits(raw);
    if (decode != nullptr) ApplyLiveQueueLimits(decode);
  }
  GstElement* audioQueue = nullptr;
  {
    base::RecursiveGuard lock(StateLock);
    if (Audio.AudioBranch != nullptr && !Audio.AudioBranch->Pads.empty()) audioQueue = Audio.AudioBranch->Pads.front()->Queue;
  }
  if (audioQueue != nullptr) ApplyLiveQueueLimits(audioQueue);
}

void TGstEngine::SwitchToLive() {
  {
    base::RecursiveGuard lock(StateLock);
    Live = true;
  }
  RequeueLiveQueues();
  UpdateSinkSync();
}

// A live fake sink that does not sync keeps nothing queued before it: on PAUSED, with the
// source paused too (rtspsrc sends PAUSE, and uridecodebin answers SUCCESS rather than
// NO_PREROLL in GStreamer 1.22), it would wait for a preroll buffer that never comes, the
// pipeline would never report PAUSED, and a later PLAYING would wait behind that. It takes no
// part in prerolling.
void TGstEngine::UpdateSinkSync() {
  base::RecursiveGuard structure(StructureLock);
  base::RecursiveGuard lock(StateLock);
  if (AppliedVideoOutput == gvoNone && FVideoSinkName == "fakesink" && VideoSinkElement != nullptr) {
    SetBooleanProperty(VideoSinkElement, "sync", !Live);
    SetBooleanProperty(VideoSinkElement, "async", !Live);
  }
}

bool TGstEngine::IsBuffering() {
  base::RecursiveGuard lock(StateLock);
  return Buffering && !Live;
}

void TGstEngine::HandleApplyBuffering() {
  FLUMARI_ON_COMMAND_THREAD();
  bool buffering, live, startFinished, deferred;
  GstState target;
  {
    base::RecursiveGuard lock(StateLock);
    buffering = Buffering;
    target = TargetState;
    live = Live;
    startFinished = StartFinished;
    deferred = PlayingDeferred;
    if (!buffering) PlayingDeferred = false;
  }
  if (!HasPipeline() || live || target != GST_STATE_PLAYING || !startFinished) return;
  if (buffering) {
    SetPipelineState(GST_STATE_PAUSED);
    return;
  }
  {
    base::RecursiveGuard lock(StateLock);
    ResumeTick = base::TickMs();
  }
  if (deferred) {
    HandleFinishStart();
  } else {
    SetPipelineState(GST_STATE_PLAYING);
  }
}

void TGstEngine::QueryLatency() {
  FLUMARI_ON_COMMAND_THREAD();
  GstElement* pipeline;
  {
    base::RecursiveGuard lock(StateLock);
    pipeline = Pipeline.get();
  }
  if (pipeline == nullptr) return;
  int64_t latency = -1;
  GstQueryRef query(api::gst_query_new_latency());
  if (api::gst_element_query(pipeline, query.get())) {
    gboolean live = FALSE;
    GstClockTime minimum = 0, maximum = 0;
    api::gst_query_parse_latency(query.get(), &live, &minimum, &maximum);
    latency = live && GST_CLOCK_TIME_IS_VALID(minimum) ? static_cast<int64_t>(minimum) : 0;
  }
  bool isLive;
  {
    base::RecursiveGuard lock(StateLock);
    FLatency = latency;
    isLive = Live;
  }
  if (isLive) RequeueLiveQueues();
}

bool TGstEngine::RecordingBranchExists() {
  base::RecursiveGuard lock(StateLock);
  return RecordFile.CurrentBin != nullptr || PreviousFile.PreviousBranch != nullptr;
}

void TGstEngine::EndPositionHold() {
  base::RecursiveGuard lock(StateLock);
  Seeking.PositionHoldUntil = 0;
  Seeking.SeekInFlight = false;
}

void TGstEngine::HandleSeek(int64_t position, bool accurate) {
  FLUMARI_ON_COMMAND_THREAD();
  TGstEngineState state;
  bool seekable, recording;
  double rate;
  {
    base::RecursiveGuard lock(StateLock);
    state = FState;
    seekable = SourceSeekable;
    rate = FPlaybackRate;
    recording = RecordingBranchExists();
    if (state == gesStarting) {
      Seeking.PendingSeek = true;
      Seeking.PendingSeekPosition = position;
      Seeking.PendingSeekAccurate = accurate;
      return;
    }
  }
  if (state != gesPaused && state != gesPlaying) {
    EndPositionHold();
    return;
  }
  if (!seekable) {
    EndPositionHold();
    ReportWarning("This source cannot seek");
    return;
  }
  if (recording) {
    EndPositionHold();
    ReportWarning("Seeking is not possible while recording");
    return;
  }
  GstElement* pipeline;
  bool scaletempo;
  {
    base::RecursiveGuard lock(StateLock);
    pipeline = Pipeline.get();
    scaletempo = Audio.AudioBranch != nullptr && Audio.ScaletempoInBranch;
  }
  // After an accurate seek at a rate other than 1, GStreamer 1.22's scaletempo puts out empty
  // buffers only and playback stands; a plain flushing seek plays on, and the decoders still
  // clip to the position.
  const bool exact = accurate && !(scaletempo && std::fabs(rate - 1.0) > 1e-9);
  const auto flags = static_cast<GstSeekFlags>(
      GST_SEEK_FLAG_FLUSH | (exact ? GST_SEEK_FLAG_ACCURATE : accurate ? 0 : GST_SEEK_FLAG_KEY_UNIT));
  if (pipeline != nullptr && position >= 0) {
    // The seek's ASYNC_DONE may arrive before gst_element_seek returns: the flag must be up
    // first, or the hold would outlive the seek and freeze the position.
    {
      base::RecursiveGuard lock(StateLock);
      Seeking.SeekInFlight = true;
    }
    if (api::gst_element_seek(pipeline, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE,
                              static_cast<gint64>(GST_CLOCK_TIME_NONE))) {
      base::RecursiveGuard lock(StateLock);
      FPosition = position;
      AppliedRate = rate;
      EosReached = false;
      return;
    }
  }
  EndPositionHold();
  ReportWarning("The seek was refused");
}

void TGstEngine::HandleApplyRate() {
  FLUMARI_ON_COMMAND_THREAD();
  TGstEngineState state;
  double rate, applied;
  bool seekable, live, recording;
  int64_t lastPosition;
  {
    base::RecursiveGuard lock(StateLock);
    state = FState;
    rate = FPlaybackRate;
    applied = AppliedRate;
    seekable = SourceSeekable;
    live = Live;
    // A recording that waits for playback to start counts: its file would be written at the rate.
    recording = RecordingBranchExists() || Record.RecordRequested;
    lastPosition = FPosition;
  }
  if (state != gesPaused && state != gesPlaying) return;
  const double tolerance = std::max(std::min(std::fabs(rate), std::fabs(applied)) * 1e-12, 1e-12);
  if (std::fabs(rate - applied) <= tolerance) return;
  if (recording) {
    {
      // Refused: PlaybackRate reads the rate that plays.
      base::RecursiveGuard lock(StateLock);
      FPlaybackRate = applied;
    }
    ReportWarning("The playback rate cannot be changed while recording");
    return;
  }
  if (live || !seekable) {
    ReportWarning("The playback rate of this source cannot be changed");
    return;
  }
  int64_t position = 0;
  if (!QueryPlayedPosition(position)) position = lastPosition;
  HandleSeek(std::max<int64_t>(0, position), true);
}

// The pipeline would answer with the furthest of its sinks, and a recording's file sink does
// not wait for the clock: it runs ahead of the picture by what the playback queues hold. The
// playback outputs are asked, the picture's first; the pipeline only when it has none.
bool TGstEngine::QueryPlayedPosition(int64_t& position) {
  GstElementRef pipeline, video, audio;
  {
    base::RecursiveGuard lock(StateLock);
    if (Pipeline) pipeline = RefGstObject(Pipeline.get());
    if (VideoSinkElement != nullptr) video = RefGstObject(VideoSinkElement);
    if (Audio.AudioBranch != nullptr && Audio.AudioBranchBin) audio = RefGstObject(Audio.AudioBranchBin.get());
  }
  if (!pipeline) return false;
  gint64 value = 0;
  if (!video && !audio) {
    if (!api::gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &value)) return false;
    position = value;
    return true;
  }
  for (GstElement* output : {video.get(), audio.get()})
    if (output != nullptr && api::gst_element_query_position(output, GST_FORMAT_TIME, &value)) {
      position = value;
      return true;
    }
  return false;
}

// Bus thread.
void TGstEngine::HandleAsyncDone(GstMessage* message) {
  FLUMARI_ON_BUS_THREAD();
  base::RecursiveGuard lock(StateLock);
  if (Pipeline == nullptr || GST_MESSAGE_SRC(message) != GST_OBJECT_CAST(Pipeline.get())) return;
  if (Seeking.SeekInFlight) {
    Seeking.PositionHoldUntil = 0;
    Seeking.SeekInFlight = false;
  }
}

// Bus thread.
void TGstEngine::UpdateSeekable() {
  GstElement* tee = nullptr;
  GstElement* pipeline;
  {
    base::RecursiveGuard lock(StateLock);
    pipeline = Pipeline.get();
    const TGstMediaOutput* order[] = {&EncodedOutputs[0], &RawOutputs[0], &EncodedOutputs[1], &RawOutputs[1]};
    for (const TGstMediaOutput* output : order)
      if (output->Tee != nullptr) {
        tee = output->Tee;
        break;
      }
  }
  if (pipeline == nullptr) return;
  GstQueryRef query(api::gst_query_new_seeking(GST_FORMAT_TIME));
  bool answered = false;
  if (tee != nullptr) {
    GstPadRef sink(api::gst_element_get_static_pad(tee, "sink"));
    answered = sink && api::gst_pad_peer_query(sink.get(), query.get());
  } else {
    answered = api::gst_element_query(pipeline, query.get());
  }
  gboolean seekable = FALSE;
  if (answered) api::gst_query_parse_seeking(query.get(), nullptr, &seekable, nullptr, nullptr);
  base::RecursiveGuard lock(StateLock);
  SourceSeekable = answered && seekable && !Live;
}

}  // namespace flumari
