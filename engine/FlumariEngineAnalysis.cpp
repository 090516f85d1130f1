// The analysis branch: a luma-only appsink on the raw video tee while a consumer wants
// frames, and the hand-over of each sample to the consumers that are ready for one.
#include <algorithm>
#include <cctype>

#include "analysis/FlumariAnalysis.h"
#include "engine/FlumariEngine.h"
#include "recording/FlumariRecordStart.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

// Taps the raw video tee with a small branch ending in an appsink and turns each sample pulled
// there into a grey frame for the registered consumers. ApplyAnalysis opens or drops the branch on
// the command thread so that it matches whether a consumer is active. While it is open, a probe
// behind the queue drops buffers nobody is ready for, and DeliverAnalysisSample checks, copies and
// stamps the others before pushing them. StructureLock guards changes of the branch, StateLock the
// failure flag and recording data, and ConsumerLock the consumer list.
constexpr const char* kAnalysisSinkName = "flumari_analysis_sink";

// The queue keeps one buffer and drops the older, so the branch never holds the tee back;
// the filter leaves only formats whose first plane is full-resolution 8-bit luma.
std::string AnalysisBranchDescription() {
  return std::string("queue name=") + BranchQueueName(gmkVideo) +
         " leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! " +
         "videoconvert ! capsfilter caps=\"video/x-raw,format=(string){ I420, YV12, NV12, NV21, Y42B, Y444, GRAY8 }\" ! " +
         "appsink name=" + kAnalysisSinkName + " sync=false async=false max-buffers=1 drop=true";
}

// Limited (16..235) unless the colorimetry names the full range; without colorimetry only
// GRAY8 is taken as full range.
bool CapsSayLimitedRange(const GstStructure* structure) {
  // A numeric colorimetry starts with its range, so "1:4:7:1" is full range and "2:4:7:1" limited.
  // Named ones such as "bt709" count as limited, except "sRGB", which the lower-casing lets match
  // in any spelling.
  const gchar* colorimetry = api::gst_structure_get_string(structure, "colorimetry");
  if (colorimetry != nullptr && colorimetry[0] != '\0') {
    std::string text(colorimetry);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return !(text.rfind("1:", 0) == 0 || text == "srgb");
  }
  const gchar* format = api::gst_structure_get_string(structure, "format");
  return format == nullptr || std::string(format) != "GRAY8";
}

}  // namespace

void TGstEngine::ApplyAnalysis() {
  FLUMARI_ON_COMMAND_THREAD();
  // Asked before any engine lock: the consumer-list lock is taken alone.
  const bool wanted = AnyConsumerActive();
  // Held from the comparison to the end of the change, so the branch cannot appear or vanish in
  // between. The lock is recursive because the open and drop methods take it again.
  base::RecursiveGuard structure(StructureLock);
  bool failed, hasPipeline, hasTee, playing;
  {
    base::RecursiveGuard lock(StateLock);
    failed = Analysis.AnalysisFailed;
    hasPipeline = Pipeline != nullptr;
    hasTee = RawOutputs[static_cast<int>(gmkVideo)].Tee != nullptr;
    playing = FState == gesPlaying;
  }
  // An earlier failure blocks only opening; a branch that is no longer wanted is still dropped.
  // RequestAnalysisUpdate clears the flag and so allows another try.
  if (!hasPipeline || !hasTee || (wanted && failed)) return;
  if ((Analysis.AnalysisBranch != nullptr) == wanted) return;
  // Nothing is rescheduled here: an opening refused for the state or for buffering needs another
  // gecApplyAnalysis later. Dropping does not wait for either.
  if (wanted && (!playing || IsBuffering())) return;
  try {
    if (wanted)
      OpenAnalysisBranch();
    else
      DropAnalysisBranch();
  } catch (const std::exception& e) {
    {
      base::RecursiveGuard lock(StateLock);
      Analysis.AnalysisFailed = true;
    }
    ReportWarning(std::string("Frame analysis is not available: ") + e.what());
  }
}

void TGstEngine::OpenAnalysisBranch() {
  base::RecursiveGuard structure(StructureLock);
  TGstMediaKinds kinds;
  kinds.Include(gmkVideo);
  // After release() only the raw pointer keeps the item reachable, until DropAnalysisBranch passes
  // it to RemoveBranch.
  Analysis.AnalysisBranch = OpenBranch(AnalysisBranchDescription(), kinds, 0, true, "", nullptr).release();
  GstElementRef sink(api::gst_bin_get_by_name(GST_BIN_CAST(Analysis.AnalysisBranch->Bin.get()), kAnalysisSinkName));
  if (sink) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = GstCallback<&TGstEngine::AnalysisNewPrerollCallback, GST_FLOW_OK>;
    callbacks.new_sample = GstCallback<&TGstEngine::AnalysisNewSampleCallback, GST_FLOW_OK>;
    api::gst_app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(sink.get()), &callbacks, this, nullptr);
  }
  // Placed on the queue's output, the probe asks for readiness when a buffer leaves the queue, not
  // when it enters, so a short wait in the queue cannot make the answer stale.
  if (!Analysis.AnalysisBranch->Pads.empty() && Analysis.AnalysisBranch->Pads.front()->Queue != nullptr) {
    GstPadRef src(api::gst_element_get_static_pad(Analysis.AnalysisBranch->Pads.front()->Queue, "src"));
    if (src)
      AddGstProbe<&TGstEngine::AnalysisQueueProbe, GST_PAD_PROBE_DROP>(src.get(), GST_PAD_PROBE_TYPE_BUFFER, this);
  }
  base::RecursiveGuard lock(StateLock);
  Analysis.AnalysisBin = Analysis.AnalysisBranch->Bin.get();
}

void TGstEngine::DropAnalysisBranch() {
  base::RecursiveGuard structure(StructureLock);
  TGstBranchItem* branch = Analysis.AnalysisBranch;
  if (branch == nullptr) return;
  // Cleared before the steps below, so a throw from them cannot leave a pointer that a later call
  // would detach a second time.
  Analysis.AnalysisBranch = nullptr;
  DetachBranch(branch);
  {
    base::RecursiveGuard lock(StateLock);
    // Reset before RemoveBranch, so code that reads AnalysisBin under StateLock no longer finds
    // the bin once its removal begins.
    Analysis.AnalysisBin = nullptr;
  }
  RemoveBranch(branch);
}

// Buffers nobody is ready for are dropped before anything converts them.
GstPadProbeReturn TGstEngine::AnalysisQueueProbe(GstPad*, GstPadProbeInfo*) {
  return AnyConsumerReady() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstFlowReturn TGstEngine::AnalysisNewPrerollCallback(GstAppSink* sink) {
  // The preroll is pulled and let go at the end of the scope; only new samples become frames.
  GstSampleRef preroll(api::gst_app_sink_pull_preroll(sink));
  return GST_FLOW_OK;
}

GstFlowReturn TGstEngine::AnalysisNewSampleCallback(GstAppSink* sink) {
  return HandlePulledSample(api::gst_app_sink_pull_sample(sink), &TGstEngine::DeliverAnalysisSample, this);
}

void TGstEngine::DeliverAnalysisSample(TGstEngine* engine, GstSample* sample) {
  GstCaps* caps = api::gst_sample_get_caps(sample);
  GstBuffer* buffer = api::gst_sample_get_buffer(sample);
  if (caps == nullptr || buffer == nullptr || api::gst_caps_get_size(caps) == 0) return;
  const GstStructure* structure = api::gst_caps_get_structure(caps, 0);
  gint width = 0, height = 0;
  if (!api::gst_structure_get_int(structure, "width", &width) ||
      !api::gst_structure_get_int(structure, "height", &height) || width <= 0 || height <= 0)
    return;

  // Fallback for buffers without video meta: rows padded to a multiple of 4 bytes. A width of 638
  // gives 641 / 4 = 160, times 4 = 640. The meta, where present, replaces both stride and offset.
  int64_t stride = (int64_t(width) + 3) / 4 * 4;
  int64_t offset = 0;
  if (auto* meta = reinterpret_cast<GstVideoMeta*>(api::gst_buffer_get_meta(buffer, api::gst_video_meta_api_get_type()))) {
    stride = meta->stride[0];
    offset = int64_t(meta->offset[0]);
  }

  bool wantsColor = false;
  {
    base::RecursiveGuard lock(engine->ConsumerLock);
    for (TGstFrameConsumer* consumer : engine->Consumers)
      if (consumer->WantsColor()) wantsColor = true;  // every consumer is asked
  }

  // One frame is shared by all consumers, so a single one that wants colour is enough to attach
  // the sample for everybody.
  TGstAnalysisFrameRef frame(new TGstAnalysisFrame(wantsColor ? sample : nullptr));
  {
    GstBufferMapping map(buffer, GST_MAP_READ);
    if (!map.IsMapped()) return;
    // The last row needs only its width, not a full stride: 638x480 with stride 640 needs 479 *
    // 640 + 638 = 307198 bytes past the offset. The 64-bit arithmetic keeps large sizes from
    // overflowing, and the first test also refuses negative strides.
    if (stride < width || offset < 0 || int64_t(map.size()) < (int64_t(height) - 1) * stride + offset + width) return;
    frame->Luma->AssignGray(map.data() + offset, width, height, int32_t(stride));
  }

  frame->LimitedRange = CapsSayLimitedRange(structure);
  const GstSegment* segment = api::gst_sample_get_segment(sample);
  if (segment != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
    const guint64 streamTime = api::gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    const guint64 runningTime = api::gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    // Without a valid PTS, or when the conversion yields no time, as for a buffer outside the
    // segment, the frame keeps its initial times.
    if (GST_CLOCK_TIME_IS_VALID(streamTime)) frame->StreamTime = int64_t(streamTime);
    if (GST_CLOCK_TIME_IS_VALID(runningTime)) frame->RunningTime = int64_t(runningTime);
  }

  int64_t recordingTime = -1;
  std::string recordingFile;
  {
    base::RecursiveGuard lock(engine->StateLock);
    if (engine->Record.RecordRequested && engine->RecordFile.CurrentRecordStart != nullptr && frame->RunningTime >= 0) {
      TGstRecordStart& start = *engine->RecordFile.CurrentRecordStart;
      // The start's own lock is taken inside StateLock; taking the two in the opposite order
      // elsewhere could deadlock.
      base::RecursiveGuard startLock(start.Lock);
      if (start.Started && start.StartTime != kNoTime) recordingTime = frame->RunningTime - int64_t(start.StartTime);
    }
    if (recordingTime < 0) {
      // Frames from before the recording's start come out negative and are folded into -1, which
      // goes out with an empty file name.
      recordingTime = -1;
    } else {
      // In a segmented recording the time counts from the current fragment: running time 12 s,
      // start 10 s and fragment start 1.5 s give 0.5 s.
      if (engine->RecordFile.CurrentSegmented) recordingTime -= engine->RecordFile.FragmentStartTime;
      recordingFile = engine->RecordFile.FRecordingFileName;
    }
    frame->FrameNumber = ++engine->Analysis.AnalysisFrameCount;
  }
  frame->RecordingTime = recordingTime;
  frame->RecordingFile = std::move(recordingFile);

  // Taken only after StateLock is released, so the two are not nested here. Readiness is asked
  // again because it may have changed since the probe. Pushing under the lock means that
  // RemoveFrameConsumer, called from another thread, returns only when no push to that consumer is
  // under way.
  base::RecursiveGuard lock(engine->ConsumerLock);
  for (TGstFrameConsumer* consumer : engine->Consumers)
    if (consumer->IsReady()) consumer->PushFrame(frame.get());
}

}  // namespace flumari
