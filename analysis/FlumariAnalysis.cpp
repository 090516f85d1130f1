// Analysis frames and the conversion of samples into colour frames.
#include "analysis/FlumariAnalysis.h"

#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

// Shares grey analysis frames by reference count and turns a GStreamer sample into a colour frame.
// A frame built with a sample keeps its own reference to it until the last Release. Detach and
// Expanded build their copies inside a scoped reference, so an exception while copying frees the
// unfinished frame. ToVideoFrame hands the held sample to ConvertSampleToFrame, which converts it
// to BGRx and leaves the checks and the pixel copy to FrameFromConverted.
TGstAnalysisFrame::TGstAnalysisFrame(GstSample* sample) : Luma(std::make_unique<TGstLumaImage>()) {
  if (sample != nullptr) {
    api::gst_mini_object_ref(reinterpret_cast<GstMiniObject*>(sample));
    Sample = sample;
  }
}

TGstAnalysisFrame::~TGstAnalysisFrame() {
  if (Sample != nullptr) api::gst_mini_object_unref(reinterpret_cast<GstMiniObject*>(Sample));
}

// Relaxed order is enough: the caller already holds a reference, so the count cannot reach zero
// meanwhile, and the increment publishes no data.
void TGstAnalysisFrame::AddRef() { RefCount.fetch_add(1, std::memory_order_relaxed); }

void TGstAnalysisFrame::Release() {
  // Acquire-release, so the thread that frees the frame sees every write made before the
  // other references were dropped.
  if (RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void TGstAnalysisFrame::CopyFieldsFrom(const TGstAnalysisFrame& other) {
  StreamTime = other.StreamTime;
  RunningTime = other.RunningTime;
  RecordingFile = other.RecordingFile;
  RecordingTime = other.RecordingTime;
  FrameNumber = other.FrameNumber;
  LimitedRange = other.LimitedRange;
}

TGstAnalysisFrame* TGstAnalysisFrame::Detach() const {
  TGstAnalysisFrameRef copy(new TGstAnalysisFrame(nullptr));
  copy->Luma->Assign(*Luma);
  copy->CopyFieldsFrom(*this);
  return copy.release();
}

TGstAnalysisFrame* TGstAnalysisFrame::Expanded() const {
  // The constructor adds a reference to the same sample, so either frame may go first.
  TGstAnalysisFrameRef copy(new TGstAnalysisFrame(Sample));
  copy->Luma->AssignExpanded(*Luma);
  copy->CopyFieldsFrom(*this);
  // The pixels are full range now; with the flag still set, a greStream analyser would expand them
  // a second time.
  copy->LimitedRange = false;
  return copy.release();
}

std::unique_ptr<TGstVideoFrame> TGstAnalysisFrame::ToVideoFrame() const {
  if (Sample == nullptr) return nullptr;
  std::string ignored;
  return ConvertSampleToFrame(Sample, RunningTime, ignored);
}

namespace {

// The mapped converted buffer into a frame; the buffer is unmapped on every path.
std::unique_ptr<TGstVideoFrame> FrameFromConverted(GstSample* converted, int64_t timestamp,
                                                   std::string& errorText) {
  // Caps and buffer are borrowed from the sample: they are not unreferenced here, and `converted`
  // must outlive their use.
  GstCaps* caps = api::gst_sample_get_caps(converted);
  GstBuffer* buffer = api::gst_sample_get_buffer(converted);
  if (caps == nullptr || buffer == nullptr || api::gst_caps_get_size(caps) == 0) {
    errorText = "The converted frame is empty";
    return nullptr;
  }
  GstStructure* structure = api::gst_caps_get_structure(caps, 0);
  gint width = 0;
  gint height = 0;
  // A size that is not positive is as useless as a missing one, and must not reach the
  // frame, which raises on it.
  if (!api::gst_structure_get_int(structure, "width", &width) ||
      !api::gst_structure_get_int(structure, "height", &height) || width <= 0 || height <= 0) {
    errorText = "The converted frame has no size";
    return nullptr;
  }
  GstBufferMapping map(buffer, GST_MAP_READ);
  if (!map.IsMapped()) {
    errorText = "The converted frame cannot be read";
    return nullptr;
  }
  // The product is taken in 64 bits, as 40000 x 30000 x 4 no longer fits 32. BGRx rows are packed
  // at four bytes a pixel, so 1920 x 1080 needs 8294400 bytes.
  if (uint64_t(map.size()) < uint64_t(width) * uint64_t(height) * 4u) {
    errorText = "The converted frame is too small";
    return nullptr;
  }
  try {
    auto frame = std::make_unique<TGstVideoFrame>();
    frame->AssignPixels(map.data(), width, height, width * 4, timestamp);
    return frame;
  } catch (const std::exception& e) {
    errorText = std::string("The converted frame cannot be read: ") + e.what();
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<TGstVideoFrame> ConvertSampleToFrame(GstSample* sample, int64_t timestamp,
                                                     std::string& errorText) {
  errorText.clear();
  if (sample == nullptr) {
    errorText = "No video frame is available";
    return nullptr;
  }
  GstSampleRef converted;
  {
    // The caps name no size, because going to square pixels can change the width or height; the
    // size is read back from the result.
    GstCapsRef caps(api::gst_caps_from_string("video/x-raw,format=BGRx,pixel-aspect-ratio=1/1"));
    GErrorRef error;
    // The timeout counts nanoseconds.
    converted.reset(api::gst_video_convert_sample(sample, caps.get(), 2000000000, OutParam(error)));
    if (!converted) {
      errorText = "The frame could not be converted";
      if (error && error->message != nullptr) errorText += ": " + FromUtf8(error->message);
      return nullptr;
    }
  }
  return FrameFromConverted(converted.get(), timestamp, errorText);
}

}  // namespace flumari
