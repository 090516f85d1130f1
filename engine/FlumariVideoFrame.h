// Video frames: the BGRx picture type of the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace flumari {

// A BGRx picture: rows top to bottom, each pixel blue, green, red and one filler byte.
// A new frame has all fields zero and no pixels. The fields are public because the frame
// buffer hands pixel arrays over by exchanging them, without a copy.
class TGstVideoFrame {
 public:
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;  // always Width * 4
  std::vector<uint8_t> Pixels;  // Stride * Height bytes
  int64_t Timestamp = 0;  // presentation time in nanoseconds, -1 for none

  // Copies BGRx rows from caller memory of any row stride. The pixel array is resized only
  // when its length changes, so a steady stream of one size allocates nothing.
  // Raises std::invalid_argument for a negative or too large size, or a missing source.
  void AssignPixels(const void* source, int32_t width, int32_t height, int32_t sourceStride,
                    int64_t timestamp);
  // A copy of another frame; an empty other clears this frame.
  void Assign(const TGstVideoFrame& other);
  // Width, Height and Stride 0, Timestamp -1, no pixels.
  void Clear();
  bool IsEmpty() const;
  // The row's first byte; a row outside 0 .. Height - 1 raises std::out_of_range.
  uint8_t* ScanLine(int32_t row);
  const uint8_t* ScanLine(int32_t row) const;

  // Length of a frame's pixel array, the limit every frame size is checked against.
  static constexpr int64_t MaxPixelBytes = INT32_MAX;
};

// A BGRx picture left in the memory its producer gave it (a sink's mapped buffer): read-only,
// and released with its last reference. `Stride` may exceed `Width` * 4.
class TGstSharedFrame {
 public:
  virtual ~TGstSharedFrame() = default;
  const uint8_t* Pixels = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
  int64_t Timestamp = -1;
};

// The single-slot hand-over of the newest frame from a streaming thread to the
// user-interface thread. Store copies once; Fetch exchanges pixel arrays, so the slot keeps
// reusing the array the caller gave back and steady playback allocates nothing.
class TGstVideoFrameBuffer {
 public:
  // Streaming thread. True when no unfetched frame was overwritten.
  bool Store(const void* source, int32_t width, int32_t height, int32_t sourceStride,
             int64_t timestamp);
  // Streaming thread: the slot keeps the producer's frame itself, without a copy, until it is
  // fetched or replaced. True when no unfetched frame was overwritten.
  bool Share(std::shared_ptr<const TGstSharedFrame> frame);
  // User-interface thread. False when nothing fresh is stored. A shared frame is copied into
  // the destination here, and only here.
  bool Fetch(TGstVideoFrame& destination);
  // User-interface thread: hands a fresh shared frame over as it is. False when nothing fresh
  // is stored or the fresh frame was stored as a copy (Fetch takes that one).
  bool FetchShared(std::shared_ptr<const TGstSharedFrame>& destination);
  // Drops the stored frame; the count keeps running.
  void Clear();
  int64_t FrameCount() const;

 private:
  mutable std::mutex Lock;
  TGstVideoFrame Frame;
  std::shared_ptr<const TGstSharedFrame> SharedFrame;  // instead of Frame when set
  bool Fresh = false;
  int64_t Count = 0;
};

}  // namespace flumari
