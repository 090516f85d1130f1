// What an engine hands to analysers: reference-counted grey frames with their times, the
// abstract frame consumer that an engine keeps in its list, and the conversion of a
// GStreamer sample into a colour frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "analysis/FlumariLumaImage.h"
#include "base/Component.h"
#include "base/Properties.h"
#include "engine/FlumariVideoFrame.h"

typedef struct _GstSample GstSample;

namespace flumari {

// How an analyser expands limited-range luma before analysing it.
enum TGstRangeExpansion : uint8_t {
  greOff,      // frames are analysed as delivered
  greStream,   // frames whose caps say limited range are expanded
  grePicture,  // frames whose pixels look limited are expanded
};

// A grey frame shared by reference count. The creator fills the fields before handing the
// frame over; afterwards they are only read. The thread that drops the last reference frees
// the frame, so a frame is never deleted directly.
class TGstAnalysisFrame {
 public:
  // One reference, held by the caller; a non-null sample is held with a reference of its own.
  explicit TGstAnalysisFrame(GstSample* sample = nullptr);
  TGstAnalysisFrame(const TGstAnalysisFrame&) = delete;
  TGstAnalysisFrame& operator=(const TGstAnalysisFrame&) = delete;

  void AddRef();
  // Drops one reference; the last one frees the frame, its sample reference and its luma.
  void Release();
  bool HasSample() const { return Sample != nullptr; }
  // A new frame (one reference, no sample) with a copy of the luma and every other field.
  TGstAnalysisFrame* Detach() const;
  // A new frame sharing the sample, with the luma expanded to the full range.
  TGstAnalysisFrame* Expanded() const;
  // The colour picture of the sample at RunningTime; null without a sample or on failure.
  std::unique_ptr<TGstVideoFrame> ToVideoFrame() const;

  std::atomic<int32_t> RefCount{1};
  std::unique_ptr<TGstLumaImage> Luma;
  GstSample* Sample = nullptr;
  int64_t StreamTime = -1;
  int64_t RunningTime = -1;
  std::string RecordingFile;
  int64_t RecordingTime = -1;
  int64_t FrameNumber = 0;
  bool LimitedRange = false;

 private:
  ~TGstAnalysisFrame();
  // The fields other than the sample and the pixels.
  void CopyFieldsFrom(const TGstAnalysisFrame& other);
};

// One reference to a frame, dropped when the holder goes.
struct TGstAnalysisFrameRelease {
  void operator()(TGstAnalysisFrame* frame) const { frame->Release(); }
};
using TGstAnalysisFrameRef = std::unique_ptr<TGstAnalysisFrame, TGstAnalysisFrameRelease>;

// The receiver of analysis frames. The engine's list refers to consumers and never frees
// them; every call comes with the engine's consumer-list lock held, so an implementation
// returns quickly and never calls back into the list.
class TGstFrameConsumer {
 public:
  virtual ~TGstFrameConsumer() = default;

  // Wants frames at all: the engine keeps its analysis branch open while one says so.
  virtual bool IsActive() = 0;
  // Takes a frame now.
  virtual bool IsReady() = 0;
  // Delivered frames must keep their sample for a later colour picture.
  virtual bool WantsColor() = 0;
  // A consumer that keeps the frame takes its own reference: the engine releases its one
  // right after the call.
  virtual void PushFrame(TGstAnalysisFrame* frame) = 0;
  // The engine is being destroyed and forgets this consumer; no call follows.
  virtual void EngineDetached() = 0;
  // The component behind the consumer.
  virtual base::Component* OwnerComponent() = 0;
};

// A new BGRx frame of square pixels stamped with `timestamp`, or null with the reason in
// `errorText` (cleared first). Never raises for a sample that cannot be converted; may block
// up to two seconds in the converter.
std::unique_ptr<TGstVideoFrame> ConvertSampleToFrame(GstSample* sample, int64_t timestamp,
                                                     std::string& errorText);

}  // namespace flumari

namespace flumari::base {
template <>
struct EnumNames<flumari::TGstRangeExpansion> {
  static constexpr const char* Names[] = {"greOff", "greStream", "grePicture"};
};
}  // namespace flumari::base
