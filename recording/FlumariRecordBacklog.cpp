// The backlog of an output and its probes: on the tee's sink pad (what comes in), on the
// playback queue's source pad (what is played) and on a new branch's tee pad (the replay, once,
// and the guard that keeps the branch from making the stream renegotiate).
#include "recording/FlumariRecordBacklog.h"

#include <utility>

#include "recording/FlumariRecordStart.h"
#include "runtime/FlumariApi.h"
#include "runtime/FlumariGstCallback.h"

namespace flumari {

void TGstRecordBacklog::Add(GstBuffer* buffer, uint64_t runningTime) {
  std::lock_guard<std::mutex> lock(Lock);
  if (Entries.size() >= kMaxEntries) Entries.pop_front();
  while (!Entries.empty() && runningTime != kNoTime && Entries.front().RunningTime != kNoTime &&
         Entries.front().RunningTime + kMaxSpan < runningTime)
    Entries.pop_front();
  Entries.push_back({RefGstMiniObject(buffer), runningTime});
}

void TGstRecordBacklog::Clear() {
  std::deque<Entry> dropped;
  std::lock_guard<std::mutex> lock(Lock);
  dropped.swap(Entries);
}

void TGstRecordBacklog::Played(uint64_t runningTime) {
  std::lock_guard<std::mutex> lock(Lock);
  // From the front only: encoded video comes in decode order, and a picture shown earlier that
  // follows a later one stays until the later one has played.
  while (!Entries.empty() && (Entries.front().RunningTime == kNoTime || Entries.front().RunningTime < runningTime))
    Entries.pop_front();
}

std::vector<GstBufferRef> TGstRecordBacklog::Before(GstBuffer* next) {
  std::lock_guard<std::mutex> lock(Lock);
  size_t end = Entries.size();
  while (end > 0 && Entries[end - 1].Buffer.get() != next) --end;
  std::vector<GstBufferRef> before;
  if (end == 0) return before;
  before.reserve(end - 1);
  for (size_t i = 0; i + 1 < end; ++i) before.push_back(RefGstMiniObject(Entries[i].Buffer.get()));
  return before;
}

namespace {

using TGstBacklogHandle = std::shared_ptr<TGstRecordBacklog>;

GstPadProbeReturn TeeInputProbe(TGstBacklogHandle& backlog, GstPad* pad, GstPadProbeInfo* info) {
  if (info->type & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
    GstEvent* event = api::gst_pad_probe_info_get_event(info);
    switch (event != nullptr ? GST_EVENT_TYPE(event) : GST_EVENT_UNKNOWN) {
      case GST_EVENT_FLUSH_STOP:
      case GST_EVENT_SEGMENT:
      case GST_EVENT_CAPS:
      case GST_EVENT_STREAM_START:
      case GST_EVENT_EOS:
        backlog->Clear();
        break;
      default:
        break;
    }
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buffer = api::gst_pad_probe_info_get_buffer(info);
    if (buffer != nullptr) backlog->Add(buffer, BufferRunningTime(pad, buffer));
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = api::gst_pad_probe_info_get_buffer_list(info);
    const guint count = list != nullptr ? api::gst_buffer_list_length(list) : 0;
    for (guint i = 0; i < count; ++i) {
      GstBuffer* buffer = api::gst_buffer_list_get(list, i);
      backlog->Add(buffer, BufferRunningTime(pad, buffer));
    }
  }
  return GST_PAD_PROBE_OK;
}

struct TGstPlayedWatch {
  std::vector<TGstBacklogHandle> Backlogs;
};

GstPadProbeReturn PlayedProbe(TGstPlayedWatch& watch, GstPad* pad, GstPadProbeInfo* info) {
  GstBuffer* buffer = ProbeFirstBuffer(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  const uint64_t t = BufferRunningTime(pad, buffer);
  if (t == kNoTime) return GST_PAD_PROBE_OK;
  for (const TGstBacklogHandle& backlog : watch.Backlogs) backlog->Played(t);
  return GST_PAD_PROBE_OK;
}

struct TGstBacklogReplay {
  TGstBacklogHandle Backlog;
  bool Replaying = false;
};

GstPadProbeReturn ReplayProbe(TGstBacklogReplay& replay, GstPad* pad, GstPadProbeInfo* info) {
  // The pushes below pass this probe again; a tee also pushes to a pad not yet linked.
  if (replay.Replaying || !api::gst_pad_is_linked(pad)) return GST_PAD_PROBE_OK;
  GstBuffer* next = ProbeFirstBuffer(info);
  if (next == nullptr) return GST_PAD_PROBE_OK;
  replay.Replaying = true;
  // The sticky events have gone ahead of `next` already; the backlog shares them.
  for (GstBufferRef& buffer : replay.Backlog->Before(next))
    if (api::gst_pad_push(pad, buffer.release()) != GST_FLOW_OK) break;
  replay.Replaying = false;
  return GST_PAD_PROBE_REMOVE;
}

// The branch takes the stream as it is (it converts or copies what it gets): linking it must
// not make the decoder in front of the tee renegotiate, whose allocation query would wait in
// the full playback queue until that has played out, holding up the whole stream with it.
GstPadProbeReturn DropReconfigure(GstPad*, GstPadProbeInfo* info) {
  GstEvent* event = api::gst_pad_probe_info_get_event(info);
  return event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

}  // namespace

std::shared_ptr<TGstRecordBacklog> AttachRecordBacklog(GstElement* tee) {
  auto backlog = std::make_shared<TGstRecordBacklog>();
  GstPadRef sink(api::gst_element_get_static_pad(tee, "sink"));
  if (!sink) return backlog;
  AddGstProbe<&TeeInputProbe, GST_PAD_PROBE_OK>(
      sink.get(),
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
      new TGstBacklogHandle(backlog), &DeleteCallbackData<TGstBacklogHandle>);
  return backlog;
}

void ReportPlayedBuffers(GstElement* queue, std::vector<std::shared_ptr<TGstRecordBacklog>> backlogs) {
  GstPadRef src(api::gst_element_get_static_pad(queue, "src"));
  if (!src) return;
  AddGstProbe<&PlayedProbe, GST_PAD_PROBE_OK>(
      src.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      new TGstPlayedWatch{std::move(backlogs)}, &DeleteCallbackData<TGstPlayedWatch>);
}

void ReplayRecordBacklog(GstPad* teePad, std::shared_ptr<TGstRecordBacklog> backlog) {
  if (backlog == nullptr) return;
  AddGstProbe<&DropReconfigure, GST_PAD_PROBE_OK>(teePad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, nullptr);
  AddGstProbe<&ReplayProbe, GST_PAD_PROBE_OK>(
      teePad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      new TGstBacklogReplay{std::move(backlog)}, &DeleteCallbackData<TGstBacklogReplay>);
}

}  // namespace flumari
