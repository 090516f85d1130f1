// The pad probes of the recording branch: gate, hold, start, cut, per-pad bookkeeping,
// format changes, answered queries and queue overruns, plus the format pin and the timestamp
// repair. Every probe runs on a streaming thread; it is installed through GstCallback, which
// keeps its exceptions out of GStreamer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "recording/FlumariRecordPlan.h"
#include "recording/FlumariRecordStart.h"
#include "runtime/FlumariApi.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

using Guard = base::RecursiveGuard;

bool IsDelta(GstBuffer* buffer) { return GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT); }

void SetQueueTimeLimit(GstElement* queue, uint64_t ns) {
  if (queue != nullptr) SetObjectProperty(queue, "max-size-time", std::to_string(ns));
}

const char* const kSignatureFields[] = {
    "width",     "height",     "framerate",   "format",         "stream-format",
    "alignment", "codec_data", "profile",     "interlace-mode", "pixel-aspect-ratio",
    "rate",      "channels",   "mpegversion", "layer",          "channel-mask"};
constexpr const char* kRawVideoFields = ";width;height;framerate;interlace-mode;pixel-aspect-ratio;";

// The presentation timestamp, else the decoding timestamp; kNoTime without either.
uint64_t BufferTimestamp(GstBuffer* buffer) {
  return GST_BUFFER_PTS(buffer) != GST_CLOCK_TIME_NONE ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
}

// The pad's sticky segment when it is in time format (kept alive by `holder`), else null.
const GstSegment* StickyTimeSegment(GstPad* pad, GstEventRef& holder) {
  holder.reset(api::gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0));
  if (!holder) return nullptr;
  const GstSegment* segment = nullptr;
  api::gst_event_parse_segment(holder.get(), &segment);
  return segment != nullptr && segment->format == GST_FORMAT_TIME ? segment : nullptr;
}

// Where a buffer counts as arriving at the hold: its running time, or the start of its segment
// for a buffer that lies before it (AAC priming samples, sound a little ahead of the picture),
// which has none. NONE for a buffer without timestamps.
uint64_t HeldArrivalTime(GstPad* pad, GstBuffer* buffer) {
  const uint64_t t = BufferRunningTime(pad, buffer);
  if (t != kNoTime) return t;
  const uint64_t ts = BufferTimestamp(buffer);
  GstEventRef sticky;
  const GstSegment* segment = StickyTimeSegment(pad, sticky);
  if (ts == kNoTime || segment == nullptr || ts >= segment->start) return kNoTime;
  return api::gst_segment_to_running_time(segment, GST_FORMAT_TIME, segment->start);
}

// With both first times known the file starts at the later one, or at the previous file's cut
// when that lies within the held picture. The file's lock is held. A hold probe that starts
// the file removes itself (`selfRemoving`); the others are removed here.
bool StartWhenBothHeld(TGstBranchPadItem* item, TGstRecordStart* file, bool selfRemoving) {
  if (!file->HoldForBoth || file->FirstAudioTime == kNoTime || file->FirstVideoTime == kNoTime) return false;
  uint64_t start = file->FirstAudioTime > file->FirstVideoTime ? file->FirstAudioTime : file->FirstVideoTime;
  if (file->Previous != nullptr) {
    const uint64_t cut = ProposeCutTime(file->Previous, start);
    if (cut != kNoTime && cut >= file->FirstVideoTime) start = cut;
  }
  if (selfRemoving) item->HoldProbe.Forget();
  StartRecordingAt(item->Branch, start);
  return true;
}

}  // namespace

TGstRecordStart* RecordStartOf(const TGstBranchPadItem* item) {
  if (item == nullptr || item->Branch == nullptr) return nullptr;
  return dynamic_cast<TGstRecordStart*>(item->Branch->Data.get());
}

uint64_t BufferRunningTime(GstPad* pad, GstBuffer* buffer) {
  const uint64_t ts = BufferTimestamp(buffer);
  if (ts == kNoTime) return kNoTime;
  GstEventRef sticky;
  const GstSegment* segment = StickyTimeSegment(pad, sticky);
  return segment != nullptr ? api::gst_segment_to_running_time(segment, GST_FORMAT_TIME, ts) : ts;
}

GstBuffer* ProbeFirstBuffer(GstPadProbeInfo* info) {
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) return api::gst_pad_probe_info_get_buffer(info);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = api::gst_pad_probe_info_get_buffer_list(info);
    if (list != nullptr && api::gst_buffer_list_length(list) > 0) return api::gst_buffer_list_get(list, 0);
  }
  return nullptr;
}

int64_t FileSizeOf(const std::string& fileName) {
  // Never waits: a named pipe as the location would block the open until a writer comes.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size < 0 ? -1 : static_cast<int64_t>(size);
}

bool CutAllowedAt(TGstRecordStart* file, uint64_t time) {
  if (!file->ExpectsAudio || !file->CutWaitsForAudio) return true;
  return file->AudioLimit != kNoTime && time != kNoTime && file->AudioLimit <= time;
}

uint64_t ProposeCutTime(TGstRecordStart* file, uint64_t time) {
  Guard lock(file->Lock);
  if (file->CutTime == kNoTime && time != kNoTime && CutAllowedAt(file, time)) file->CutTime = time;
  return file->CutTime;
}

uint64_t PadCutTime(TGstBranchPadItem* item) {
  TGstRecordStart* file = RecordStartOf(item);
  if (file == nullptr) return kNoTime;
  uint64_t cut;
  TGstRecordStart* next;
  bool audioBesideVideo;
  {
    Guard lock(file->Lock);
    cut = file->CutTime;
    next = file->Next;
    audioBesideVideo = item->Kind == gmkAudio && file->ExpectsVideo;
  }
  if (cut == kNoTime || !audioBesideVideo || next == nullptr) return cut;
  Guard lock(next->Lock);
  if (!next->ExpectsAudio) return cut;
  // The sound goes on into this file until the next file has sound of its own.
  const uint64_t nextAudio = next->FirstQueuedAudioTime;
  if (nextAudio == kNoTime) return kNoTime;
  return nextAudio > cut ? nextAudio : cut;
}

bool StreamsStopped(TGstRecordStart* start) {
  Guard lock(start->Lock);
  return start->LastBufferTick != 0 && base::TickMs() - start->LastBufferTick >= kRecordStreamsStoppedMs;
}

void StartRecordingAt(TGstBranchItem* branch, uint64_t time) {
  auto* file = dynamic_cast<TGstRecordStart*>(branch->Data.get());
  if (file == nullptr) return;
  file->Started = true;
  file->StartTime = time;
  for (auto& item : branch->Pads)
    if (item->QueueSrcPad)
      api::gst_pad_set_offset(item->QueueSrcPad.get(),
                              api::gst_pad_get_offset(item->QueueSrcPad.get()) - static_cast<int64_t>(time));
  ReleaseRecordQueues(branch);
  HoldAudioForVideo(branch);
}

void ReleaseRecordQueues(TGstBranchItem* branch) {
  auto* file = dynamic_cast<TGstRecordStart*>(branch->Data.get());
  const bool drop = file != nullptr && file->DropWhenBehind;
  for (auto& item : branch->Pads) {
    item->HoldProbe.Remove();
    if (item->Queue != nullptr) SetObjectProperty(item->Queue, "leaky", drop ? "downstream" : "no");
  }
}

void HoldAudioForVideo(TGstBranchItem* branch) {
  auto* file = dynamic_cast<TGstRecordStart*>(branch->Data.get());
  if (file == nullptr || !file->ExpectsVideo) return;
  for (auto& item : branch->Pads)
    if (item->Kind == gmkVideo && item->GatePassed) return;
  for (auto& item : branch->Pads)
    if (item->Kind == gmkAudio) {
      SetQueueTimeLimit(item->Queue, 0);
      item->TimeLimitLifted = true;
    }
}

void RestoreQueueTimeLimits(TGstBranchItem* branch) {
  for (auto& item : branch->Pads)
    if (item->TimeLimitLifted) {
      SetQueueTimeLimit(item->Queue, RecordQueueMaxTime);
      item->TimeLimitLifted = false;
    }
}

GstPadProbeReturn GateBuffer(TGstBranchPadItem* item, GstPad* pad, GstBuffer* buffer) {
  TGstRecordStart* file = RecordStartOf(item);
  if (file == nullptr) return GST_PAD_PROBE_OK;
  const uint64_t t = BufferRunningTime(pad, buffer);
  Guard lock(file->Lock);
  if (file->Started) {
    if (t != kNoTime && file->StartTime != kNoTime && t < file->StartTime) return GST_PAD_PROBE_DROP;
  } else {
    if (item->Kind == gmkAudio && file->ExpectsVideo) return GST_PAD_PROBE_DROP;
    if (item->NeedsKeyFrame && IsDelta(buffer)) return GST_PAD_PROBE_DROP;
    if (t == kNoTime) return GST_PAD_PROBE_DROP;
    if (file->Previous != nullptr) {
      const uint64_t cut = ProposeCutTime(file->Previous, t);
      if (cut == kNoTime || cut > t) return GST_PAD_PROBE_DROP;
    }
    StartRecordingAt(item->Branch, t);
    // Pictures that follow the key frame in decode order but show before it (the leading
    // pictures of an open group, RASL pictures in H.265) may refer to pictures before it:
    // the gate stays to drop them, and goes at the first picture shown after the start.
    if (item->NeedsKeyFrame) {
      item->GatePassed = true;
      RestoreQueueTimeLimits(item->Branch);
      return GST_PAD_PROBE_OK;
    }
  }
  item->GatePassed = true;
  item->GateProbe.Forget();
  if (item->Kind == gmkVideo) RestoreQueueTimeLimits(item->Branch);
  return GST_PAD_PROBE_REMOVE;
}

void GateEos(TGstBranchPadItem* item) {
  TGstRecordStart* file = RecordStartOf(item);
  if (file == nullptr) return;
  Guard lock(file->Lock);
  if (!file->Started) ReleaseRecordQueues(item->Branch);
}

namespace {

// A next file's first usable picture waits a little for the file's first sound, which ends the
// previous file's sound and so allows the cut: the picture (from what the outputs have not
// played yet) can reach the gate before it, and would else be dropped for a later one.
void WaitForAudioLimit(TGstBranchPadItem& item, GstBuffer* buffer) {
  TGstRecordStart* file = RecordStartOf(&item);
  if (file == nullptr || item.Kind != gmkVideo || (item.NeedsKeyFrame && IsDelta(buffer))) return;
  const uint64_t until = base::TickMs() + kRecordAudioLimitWaitMs;
  while (base::TickMs() < until) {
    {
      Guard lock(file->Lock);
      TGstRecordStart* previous = file->Previous;
      if (file->Started || previous == nullptr || !file->ExpectsAudio) return;
      Guard previousLock(previous->Lock);
      if (previous->CutTime != kNoTime || !previous->ExpectsAudio || !previous->CutWaitsForAudio ||
          previous->AudioLimit != kNoTime)
        return;
    }
    base::Event().WaitFor(static_cast<uint32_t>(kRecordPaceStepMs));
  }
}

}  // namespace

GstPadProbeReturn RecordGateProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info) {
  if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = api::gst_pad_probe_info_get_event(info);
    if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_EOS) GateEos(&item);
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = ProbeFirstBuffer(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  WaitForAudioLimit(item, buffer);
  return GateBuffer(&item, pad, buffer);
}

GstPadProbeReturn RecordHoldProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info) {
  TGstRecordStart* file = RecordStartOf(&item);
  GstBuffer* buffer = ProbeFirstBuffer(info);
  if (file == nullptr || buffer == nullptr) return GST_PAD_PROBE_OK;
  uint64_t t = HeldArrivalTime(pad, buffer);
  Guard lock(file->Lock);
  if (file->Started) return GST_PAD_PROBE_OK;
  // A buffer without any time arrives at the stream's next known time: the latest that
  // entered the queue behind it, or the next one to enter (the buffer probe fills it in).
  if (t == kNoTime && item.LastRunningTime >= 0) t = static_cast<uint64_t>(item.LastRunningTime);
  item.HoldWaitsForTime = t == kNoTime;
  (item.Kind == gmkAudio ? file->FirstAudioTime : file->FirstVideoTime) = t;
  if (file->HoldDeadline == 0) file->HoldDeadline = base::TickMs() + kRecordHoldWaitMs;
  if (!StartWhenBothHeld(&item, file, true)) return GST_PAD_PROBE_OK;
  return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn KeepBlockedProbe(GstPad*, GstPadProbeInfo*) { return GST_PAD_PROBE_OK; }

GstPadProbeReturn RecordBufferProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info) {
  TGstRecordStart* file = RecordStartOf(&item);
  GstBuffer* buffer = ProbeFirstBuffer(info);
  if (file == nullptr || buffer == nullptr) return GST_PAD_PROBE_OK;
  const uint64_t t = BufferRunningTime(pad, buffer);
  if (t == kNoTime) return GST_PAD_PROBE_OK;
  {
    Guard lock(file->Lock);
    if (item.Finished) return GST_PAD_PROBE_DROP;
    if (static_cast<int64_t>(t) > item.LastRunningTime) item.LastRunningTime = static_cast<int64_t>(t);
    file->LastBufferTick = base::TickMs();
    file->Progress.Set();
    if (item.HoldWaitsForTime && !file->Started) {
      item.HoldWaitsForTime = false;
      (item.Kind == gmkAudio ? file->FirstAudioTime : file->FirstVideoTime) = t;
      StartWhenBothHeld(&item, file, false);
    }
    if (item.Kind == gmkVideo && file->FirstQueuedVideoTime == kNoTime) file->FirstQueuedVideoTime = t;
    if (item.Kind == gmkAudio && file->FirstQueuedAudioTime == kNoTime) {
      file->FirstQueuedAudioTime = t;
      if (file->Previous != nullptr) {
        Guard previous(file->Previous->Lock);
        if (file->Previous->AudioLimit == kNoTime || file->Previous->AudioLimit > t) file->Previous->AudioLimit = t;
        // The previous file's sound ends where this one's begins: its cut is known now.
        file->Previous->Progress.Set();
      }
    }
  }
  return GST_PAD_PROBE_OK;
}

// The file ends in decode order: a picture kept after the first one dropped could refer to it
// (B-frames shown before the cut, decoded after a picture shown at or after it).
GstPadProbeReturn RecordCutProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info) {
  if (item.PastCut) return GST_PAD_PROBE_DROP;
  GstBuffer* buffer = ProbeFirstBuffer(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  const uint64_t t = BufferRunningTime(pad, buffer);
  if (t == kNoTime) return GST_PAD_PROBE_OK;
  const uint64_t cut = PadCutTime(&item);
  if (cut == kNoTime || t < cut) return GST_PAD_PROBE_OK;
  item.PastCut = true;
  return GST_PAD_PROBE_DROP;
}

namespace {

// Holds a non-live buffer until the pipeline's running time reaches `t`.
void WaitUntilPlayed(TGstBranchPadItem& item, TGstRecordStart* file, GstPad* pad, uint64_t t) {
  // The pipeline's clock, base time and state: the branch's own reach PLAYING only once its
  // sink has prerolled, which may wait for this very buffer.
  GstElementRef pipeline = RefGstObject(item.Queue);
  while (GstElementRef parent{GST_ELEMENT_CAST(api::gst_object_get_parent(GST_OBJECT_CAST(pipeline.get())))})
    pipeline = std::move(parent);
  // The data is ahead by what the playback queues hold; a clock that stops (its audio sink
  // gone) must not hold the file for longer.
  const uint64_t giveUp = base::TickMs() + kRecordPaceLimitMs;
  for (;;) {
    {
      Guard lock(file->Lock);
      // Once the end is decided, what lies before it goes into the file without waiting.
      if (file->CutTime != kNoTime || file->EosSent) return;
    }
    // Before the pipeline plays (its sinks may wait for this data) and while it is paused,
    // the data passes.
    if (GST_PAD_IS_FLUSHING(pad) || GST_STATE(pipeline.get()) != GST_STATE_PLAYING || base::TickMs() >= giveUp) return;
    // Asked each time: the pipeline may choose another clock.
    GstObjectRef<GstClock> clock(api::gst_element_get_clock(pipeline.get()));
    if (!clock) return;
    const GstClockTime now = api::gst_clock_get_time(clock.get());
    const GstClockTime baseTime = api::gst_element_get_base_time(pipeline.get());
    if (now == GST_CLOCK_TIME_NONE || baseTime == GST_CLOCK_TIME_NONE || now < baseTime) return;
    const uint64_t played = now - baseTime;
    if (played >= t) return;
    base::Event().WaitFor(static_cast<uint32_t>(std::min<uint64_t>(kRecordPaceStepMs, (t - played) / 1000000 + 1)));
  }
}

// The next file has the pictures from `t` on: a next file that hung onto a stream held up
// for a while begins later than what this file has played, and a cut before its first
// picture would lose those between. The file's lock is held.
bool NextFileHolds(TGstRecordStart* file, uint64_t t) {
  TGstRecordStart* next = file->Next;
  if (next == nullptr) return true;
  Guard lock(next->Lock);
  return !next->ExpectsVideo || (next->FirstQueuedVideoTime != kNoTime && next->FirstQueuedVideoTime <= t);
}

}  // namespace

// Here, where the data plays, a rotating file's cut falls on the first usable buffer: the
// queue's input is further on by what the playback queues hold.
GstPadProbeReturn RecordPaceProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info) {
  TGstRecordStart* file = RecordStartOf(&item);
  GstBuffer* buffer = ProbeFirstBuffer(info);
  if (file == nullptr || buffer == nullptr || item.Queue == nullptr) return GST_PAD_PROBE_OK;
  const uint64_t t = BufferRunningTime(pad, buffer);
  if (t == kNoTime) return GST_PAD_PROBE_OK;
  WaitUntilPlayed(item, file, pad, t);
  Guard lock(file->Lock);
  if (file->CutRequested && file->CutTime == kNoTime && (item.Kind == gmkVideo || !file->ExpectsVideo) &&
      (!item.NeedsKeyFrame || !IsDelta(buffer)) && CutAllowedAt(file, t) && NextFileHolds(file, t))
    file->CutTime = t;
  return GST_PAD_PROBE_OK;
}

std::string CapsSignature(const GstCaps* caps) {
  if (caps == nullptr || api::gst_caps_get_size(caps) == 0) return {};
  const GstStructure* s = api::gst_caps_get_structure(caps, 0);
  const std::string name = api::gst_structure_get_name(s);
  if (name == "audio/x-raw") return name;
  const bool rawVideo = name == "video/x-raw";
  std::string signature = name;
  for (const char* field : kSignatureFields) {
    if (rawVideo && std::string(kRawVideoFields).find(std::string(";") + field + ";") == std::string::npos) continue;
    const GValue* value = api::gst_structure_get_value(s, field);
    if (value == nullptr) continue;
    GCharRef text(api::gst_value_serialize(value));
    signature += std::string(";") + field + "=" + (text ? text.get() : "");
  }
  return signature;
}

void ClearSegmentStop(GstPadProbeInfo* info, GstEvent* event) {
  const GstSegment* segment = nullptr;
  api::gst_event_parse_segment(event, &segment);
  if (segment == nullptr || (segment->stop == GST_CLOCK_TIME_NONE && segment->duration == GST_CLOCK_TIME_NONE)) return;
  GstSegment open = *segment;
  open.stop = GST_CLOCK_TIME_NONE;
  open.duration = GST_CLOCK_TIME_NONE;
  GstEvent* replacement = api::gst_event_new_segment(&open);
  if (replacement == nullptr) return;
  api::gst_event_set_seqnum(replacement, api::gst_event_get_seqnum(event));
  GstEventRef replaced(event);  // the probe's data was ours to replace
  info->data = replacement;
}

GstPadProbeReturn RecordEventProbe(TGstBranchPadItem& item, GstPad*, GstPadProbeInfo* info) {
  TGstRecordStart* file = RecordStartOf(&item);
  GstEvent* event = api::gst_pad_probe_info_get_event(info);
  if (file == nullptr || event == nullptr) return GST_PAD_PROBE_OK;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEGMENT:
      ClearSegmentStop(info, event);
      return GST_PAD_PROBE_OK;
    case GST_EVENT_EOS: {
      Guard lock(file->Lock);
      item.EosSeen = true;
      file->Progress.Set();
      if (item.Kind == gmkAudio && item.LastRunningTime >= 0) {
        const uint64_t last = static_cast<uint64_t>(item.LastRunningTime);
        if (file->AudioLimit == kNoTime || file->AudioLimit > last) file->AudioLimit = last;
      }
      return GST_PAD_PROBE_OK;
    }
    case GST_EVENT_TAG: {
      if (item.Kind != gmkVideo) return GST_PAD_PROBE_OK;
      GstTagList* list = nullptr;
      api::gst_event_parse_tag(event, &list);
      gchar* value = nullptr;
      if (list == nullptr || !api::gst_tag_list_get_string(list, GST_TAG_IMAGE_ORIENTATION, &value))
        return GST_PAD_PROBE_OK;
      GCharRef orientation(value);
      Guard lock(file->Lock);
      file->VideoOrientation = orientation.get();
      return GST_PAD_PROBE_OK;
    }
    case GST_EVENT_CAPS: {
      GstCaps* caps = nullptr;
      api::gst_event_parse_caps(event, &caps);
      const std::string signature = CapsSignature(caps);
      if (signature.empty()) return GST_PAD_PROBE_OK;
      bool post = false;
      {
        Guard lock(file->Lock);
        if (item.Finished) return GST_PAD_PROBE_DROP;
        if (item.FirstCapsSignature.empty()) {
          item.FirstCapsSignature = signature;
          return GST_PAD_PROBE_OK;
        }
        if (item.FirstCapsSignature == signature) return GST_PAD_PROBE_OK;
        item.Finished = true;
        if (!file->FormatChanged) {
          file->FormatChanged = true;
          post = true;
        }
      }
      if (post && file->Engine != nullptr) file->Engine->PostCommand(gecRecordFormatChanged);
      return GST_PAD_PROBE_DROP;
    }
    default:
      return GST_PAD_PROBE_OK;
  }
}

GstPadProbeReturn RecordQueryProbe(TGstBranchPadItem& item, GstPad*, GstPadProbeInfo* info) {
  GstQuery* query = api::gst_pad_probe_info_get_query(info);
  if (query == nullptr) return GST_PAD_PROBE_OK;
  const std::string type = api::gst_query_type_get_name(GST_QUERY_TYPE(query));
  if (info->type & GST_PAD_PROBE_TYPE_QUERY_UPSTREAM)
    // The muxer must not learn the source's duration: the file is shorter.
    return type == "duration" ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
  if (type == "allocation") return item.FedFromEncoded ? GST_PAD_PROBE_HANDLED : GST_PAD_PROBE_OK;
  if (type == "accept-caps") {
    api::gst_query_set_accept_caps_result(query, TRUE);
    return GST_PAD_PROBE_HANDLED;
  }
  if (type == "caps") {
    GstCaps* filter = nullptr;
    api::gst_query_parse_caps(query, &filter);
    if (filter != nullptr) {
      api::gst_query_set_caps_result(query, filter);
    } else {
      GstCapsRef any(api::gst_caps_new_any());
      api::gst_query_set_caps_result(query, any.get());
    }
    return GST_PAD_PROBE_HANDLED;
  }
  return GST_PAD_PROBE_OK;
}

void RecordQueueOverrun(TGstBranchPadItem& item, GstElement*) {
  TGstRecordStart* file = RecordStartOf(&item);
  if (file == nullptr) return;
  bool report = false;
  bool drop;
  {
    Guard lock(file->Lock);
    drop = file->DropWhenBehind;
    if (file->Started && file->CutTime == kNoTime && !file->OverrunReported) {
      file->OverrunReported = true;
      report = true;
    }
  }
  if (report && file->Engine != nullptr)
    file->Engine->ReportWarning(
        drop ? "Recording cannot keep up with the source (encoder or disk too slow); frames are dropped from the file"
             : "Recording cannot keep up with the source (encoder or disk too slow); the source and the preview "
               "wait for it");
}

GstPadProbeReturn PinFormatProbe(GstElement& filter, GstPad*, GstPadProbeInfo* info) {
  GstEvent* event = api::gst_pad_probe_info_get_event(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  api::gst_event_parse_caps(event, &caps);
  if (caps == nullptr || api::gst_caps_get_size(caps) == 0) return GST_PAD_PROBE_OK;
  const GstStructure* s = api::gst_caps_get_structure(caps, 0);
  std::string text = api::gst_structure_get_name(s);
  for (const char* field : {"format", "rate", "channels"}) {
    if (const char* value = api::gst_structure_get_string(s, field)) {
      text += std::string(",") + field + "=" + value;
      continue;
    }
    gint number = 0;
    if (api::gst_structure_get_int(s, field, &number))
      text += std::string(",") + field + "=" + std::to_string(number);
  }
  SetObjectProperty(&filter, "caps", text);
  return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn RepairTimestampProbe(GstPad*, GstPadProbeInfo* info) {
  GstBuffer* buffer = api::gst_pad_probe_info_get_buffer(info);
  if (buffer == nullptr || GST_BUFFER_PTS(buffer) != GST_CLOCK_TIME_NONE ||
      GST_BUFFER_DTS(buffer) == GST_CLOCK_TIME_NONE)
    return GST_PAD_PROBE_OK;
  auto* writable = reinterpret_cast<GstBuffer*>(api::gst_mini_object_make_writable(GST_MINI_OBJECT_CAST(buffer)));
  GST_BUFFER_PTS(writable) = GST_BUFFER_DTS(writable);
  info->data = writable;
  return GST_PAD_PROBE_OK;
}

namespace {

// Nanoseconds from the first slot to slot `slot` (which may be negative) of a grid of
// `num`/`den` frames a second; exact over any length, no rounding drift.
int64_t SlotOffset(int64_t slot, int32_t num, int32_t den) {
  return static_cast<int64_t>(static_cast<__int128>(slot) * GST_SECOND * den / num);
}

// The slot nearest to `offset` nanoseconds from the first slot.
int64_t NearestSlot(int64_t offset, int32_t num, int32_t den) {
  const __int128 frame = static_cast<__int128>(GST_SECOND) * den;
  const __int128 scaled = static_cast<__int128>(offset < 0 ? -offset : offset) * num;
  const int64_t slots = static_cast<int64_t>((scaled + frame / 2) / frame);
  return offset < 0 ? -slots : slots;
}

}  // namespace

// A live source resumed after a pause stamps its pictures with the running time of the
// resume, off the phase of the pictures before it; encoders and readers then see a file
// without one frame rate, and decoding times that may repeat. Each picture is put on the
// nearest free slot of the grid that the file's first picture begins; one whose slot is
// taken is left out.
GstPadProbeReturn FrameSlotProbe(TGstFrameSlots& slots, GstPad* pad, GstPadProbeInfo* info) {
  if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = api::gst_pad_probe_info_get_event(info);
    if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    api::gst_event_parse_caps(event, &caps);
    gint num = 0, den = 0;
    if (caps == nullptr || api::gst_caps_get_size(caps) == 0 ||
        !api::gst_structure_get_fraction(api::gst_caps_get_structure(caps, 0), "framerate", &num, &den) || num <= 0 ||
        den <= 0)
      num = den = 0;  // a variable rate keeps the source's times
    if (num != slots.RateNum || den != slots.RateDen) slots.FirstTime = kNoTime;
    slots.RateNum = num;
    slots.RateDen = den;
    return GST_PAD_PROBE_OK;
  }
  if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_OK;
  GstBuffer* buffer = api::gst_pad_probe_info_get_buffer(info);
  if (buffer == nullptr || slots.RateNum == 0 || GST_BUFFER_PTS(buffer) == GST_CLOCK_TIME_NONE) return GST_PAD_PROBE_OK;
  const uint64_t t = BufferRunningTime(pad, buffer);
  if (t == kNoTime) return GST_PAD_PROBE_OK;
  int64_t slot = 0;
  if (slots.FirstTime == kNoTime) {
    slots.FirstTime = t;
  } else {
    slot = NearestSlot(static_cast<int64_t>(t - slots.FirstTime), slots.RateNum, slots.RateDen);
    if (slot <= slots.LastSlot) return GST_PAD_PROBE_DROP;
  }
  slots.LastSlot = slot;
  const int64_t at = SlotOffset(slot, slots.RateNum, slots.RateDen);
  // A segment of the normal rate: a running-time shift is the same shift of the timestamps.
  const int64_t shift = static_cast<int64_t>(slots.FirstTime + at - t);
  auto* writable = reinterpret_cast<GstBuffer*>(api::gst_mini_object_make_writable(GST_MINI_OBJECT_CAST(buffer)));
  GST_BUFFER_PTS(writable) += shift;
  if (GST_BUFFER_DTS(writable) != GST_CLOCK_TIME_NONE) GST_BUFFER_DTS(writable) += shift;
  GST_BUFFER_DURATION(writable) = SlotOffset(slot + 1, slots.RateNum, slots.RateDen) - at;
  info->data = writable;
  return GST_PAD_PROBE_OK;
}

}  // namespace flumari
