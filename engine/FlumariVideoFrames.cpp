// The engine's side of frames: the newest buffer at the video chain's input, frames from the
// application sink into the frame buffer, the user-interface notifications, and snapshots.
#include "analysis/FlumariAnalysis.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariVideoFrame.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

// Caps of structure 0 alone: the converter wants plain system-memory caps.
GstCapsRef SimpleCaps(GstCaps* caps) {
  if (caps == nullptr || api::gst_caps_get_size(caps) == 0) return nullptr;
  GCharRef text(api::gst_structure_to_string(api::gst_caps_get_structure(caps, 0)));
  return GstCapsRef(text ? api::gst_caps_from_string(text.get()) : nullptr);
}

// A frame of the application sink left in the sink's buffer, mapped for reading as long as
// it is referenced; the sample's reference keeps the buffer out of its pool meanwhile.
class SinkFrame : public TGstSharedFrame {
 public:
  SinkFrame(GstSample* sample, GstBuffer* buffer, int32_t width, int32_t height, int64_t timestamp)
      : Sample(RefGstMiniObject(sample)), Mapping(buffer, GST_MAP_READ) {
    if (!Mapping.IsMapped() || int64_t(Mapping.size()) < int64_t(width) * height * 4) return;
    Pixels = Mapping.data();
    Width = width;
    Height = height;
    Stride = width * 4;
    Timestamp = timestamp;
  }
  bool Mapped() const { return Mapping.IsMapped(); }
  bool Usable() const { return Pixels != nullptr; }  // mapped and large enough

 private:
  GstSampleRef Sample;       // released after the mapping
  GstBufferMapping Mapping;
};

}  // namespace

void TGstEngine::StoreVideoBuffer(GstBuffer* buffer) {
  GstBufferRef replaced;
  GstCapsRef replacedCaps;
  {
    GstBufferRef newest = RefGstMiniObject(buffer);
    base::RecursiveGuard frame(FrameLock);
    replaced = std::move(Frames.NewestBuffer);
    Frames.NewestBuffer = std::move(newest);
    if (Frames.NewestCaps.get() != Frames.StreamCaps.get()) {
      replacedCaps = std::move(Frames.NewestCaps);
      Frames.NewestCaps = RefGstMiniObject(Frames.StreamCaps.get());
    }
  }
  MeasureFrameRate(buffer);
}

void TGstEngine::ClearLatestBuffer() {
  GstBufferRef buffer;
  GstCapsRef caps, streamCaps;
  GstPadRef pad;
  {
    base::RecursiveGuard frame(FrameLock);
    buffer = std::move(Frames.NewestBuffer);
    caps = std::move(Frames.NewestCaps);
    streamCaps = std::move(Frames.StreamCaps);
    pad = std::move(Frames.VideoInputPad);
    Frames.RateMeasure = gfrIdle;
  }
}

GstFlowReturn TGstEngine::HandlePulledSample(GstSample* sample, void (*handler)(TGstEngine*, GstSample*),
                                             TGstEngine* engine) {
  if (sample == nullptr) return GST_FLOW_OK;
  GstSampleRef owned(sample);
  try {
    handler(engine, sample);
  } catch (...) {
    // A frame that cannot be handed over is skipped.
  }
  return GST_FLOW_OK;
}

GstFlowReturn TGstEngine::VideoNewSampleCallback(GstAppSink* sink) {
  return HandlePulledSample(api::gst_app_sink_pull_sample(sink), &TGstEngine::DeliverFrameSample, this);
}

GstFlowReturn TGstEngine::VideoNewPrerollCallback(GstAppSink* sink) {
  return HandlePulledSample(api::gst_app_sink_pull_preroll(sink), &TGstEngine::DeliverFrameSample, this);
}

void TGstEngine::DeliverFrameSample(TGstEngine* engine, GstSample* sample) {
  GstCaps* caps = api::gst_sample_get_caps(sample);
  GstBuffer* buffer = api::gst_sample_get_buffer(sample);
  if (caps == nullptr || buffer == nullptr || api::gst_caps_get_size(caps) == 0) return;
  const GstStructure* s = api::gst_caps_get_structure(caps, 0);
  gint width = 0, height = 0;
  if (!api::gst_structure_get_int(s, "width", &width) || !api::gst_structure_get_int(s, "height", &height) ||
      width <= 0 || height <= 0)
    return;
  const int64_t timestamp = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<int64_t>(GST_BUFFER_PTS(buffer)) : -1;
  // The slot takes the sink's buffer itself: the one copy of a frame is made where it is
  // read (the view paints straight from it; Fetch copies), and never for a frame overwritten
  // before anyone looked.
  auto frame = std::make_shared<SinkFrame>(sample, buffer, width, height, timestamp);
  if (!frame->Mapped()) return;
  if (frame->Usable()) engine->FFrameBuffer->Share(std::move(frame));
  engine->QueueFrameNotification();  // also when the buffer was too small
}

void TGstEngine::QueueFrameNotification() {
  base::RecursiveGuard lock(StateLock);
  if (FrameNoticePending || Destroying) return;
  FrameNoticePending = true;
  base::ThreadQueue::Instance().Queue(this, &FrameNoticeMethod, [this] { NotifyFrameReady(); });
}

void TGstEngine::NotifyFrameReady() {
  FLUMARI_ON_USER_INTERFACE_THREAD();
  TGstNotifyEvent handler;
  {
    base::RecursiveGuard lock(StateLock);
    if (Destroying) return;
    FrameNoticePending = false;
    handler = OnFrameReady;
  }
  if (handler) handler(Owner != nullptr ? Owner : this);
}

void TGstEngine::NotifyExposeRequest() {
  FLUMARI_ON_USER_INTERFACE_THREAD();
  TGstNotifyEvent handler;
  {
    base::RecursiveGuard lock(StateLock);
    if (Destroying) return;
    handler = OnExposeRequest;
  }
  if (handler) handler(Owner != nullptr ? Owner : this);
}

void TGstEngine::HandleSnapshot() {
  FLUMARI_ON_COMMAND_THREAD();
  std::unique_ptr<TGstVideoFrame> frame;
  try {
    GstBufferRef buffer;
    GstCapsRef caps;
    {
      base::RecursiveGuard lock(FrameLock);
      if (!Frames.NewestBuffer || !Frames.VideoInputPad) throw EGstEngineError("No video frame is available");
      buffer = RefGstMiniObject(Frames.NewestBuffer.get());
      // The caps that came with this buffer, not the pad's caps of now.
      caps = SimpleCaps(Frames.NewestCaps.get());
    }
    if (!caps) throw EGstEngineError("The video format is not known yet");
    const int64_t timestamp = GST_BUFFER_PTS_IS_VALID(buffer.get()) ? static_cast<int64_t>(GST_BUFFER_PTS(buffer.get())) : -1;
    GstSampleRef sample(api::gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
    buffer.reset();
    caps.reset();
    std::string errorText;
    frame = ConvertSampleToFrame(sample.get(), timestamp, errorText);
    if (!frame) throw EGstEngineError(errorText);
  } catch (const std::exception& e) {
    frame.reset();
    ReportWarning(std::string("Snapshot failed: ") + e.what());
  }
  auto item = std::make_unique<TGstEventItem>();
  item->Kind = geeSnapshot;
  item->Frame = std::move(frame);
  PostEvent(std::move(item));
}

}  // namespace flumari
