#include "engine/FlumariVideoFrame.h"

#include <cstring>
#include <stdexcept>

#include "base/FlumariError.h"

namespace flumari {

void TGstVideoFrame::AssignPixels(const void* source, int32_t width, int32_t height,
                                  int32_t sourceStride, int64_t timestamp) {
  // Negative sizes would wrap into a huge array length; a stride must fit its Int32 field.
  if (width < 0 || height < 0 || int64_t(width) * 4 > INT32_MAX ||
      int64_t(width) * 4 * height > MaxPixelBytes)
    throw std::invalid_argument(Format("Invalid frame size %d x %d", width, height));
  const int32_t stride = width * 4;
  const size_t bytes = size_t(stride) * size_t(height);
  if (bytes > 0 && source == nullptr)
    throw std::invalid_argument(Format("No pixels for a frame of %d x %d", width, height));
  Width = width;
  Height = height;
  Stride = stride;
  Timestamp = timestamp;
  if (Pixels.size() != bytes) Pixels.resize(bytes);
  if (bytes == 0) return;
  const auto* from = static_cast<const uint8_t*>(source);
  if (sourceStride == stride) {
    std::memcpy(Pixels.data(), from, bytes);
    return;
  }
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(Pixels.data() + size_t(row) * size_t(stride),
                from + ptrdiff_t(row) * ptrdiff_t(sourceStride), size_t(stride));
}

void TGstVideoFrame::Assign(const TGstVideoFrame& other) {
  if (&other == this) return;
  if (other.IsEmpty()) {
    Clear();
    return;
  }
  // Fields may have been set by hand: never read past the other frame's array.
  const int64_t needed =
      int64_t(other.Height - 1) * other.Stride + int64_t(other.Width) * 4;
  if (other.Stride < int64_t(other.Width) * 4 || int64_t(other.Pixels.size()) < needed)
    throw std::invalid_argument(Format("Frame of %d x %d holds too few pixels", other.Width,
                                       other.Height));
  AssignPixels(other.Pixels.data(), other.Width, other.Height, other.Stride, other.Timestamp);
}

void TGstVideoFrame::Clear() {
  Width = 0;
  Height = 0;
  Stride = 0;
  Timestamp = -1;
  Pixels.clear();
  Pixels.shrink_to_fit();
}

bool TGstVideoFrame::IsEmpty() const { return Width <= 0 || Height <= 0 || Pixels.empty(); }

uint8_t* TGstVideoFrame::ScanLine(int32_t row) {
  return const_cast<uint8_t*>(static_cast<const TGstVideoFrame*>(this)->ScanLine(row));
}

const uint8_t* TGstVideoFrame::ScanLine(int32_t row) const {
  // A frame whose fields were set by hand may hold fewer bytes than its size claims.
  if (row < 0 || row >= Height || size_t(row + 1) * size_t(Stride) > Pixels.size())
    throw std::out_of_range(Format("Row %d outside the picture of %d rows", row, Height));
  return Pixels.data() + size_t(row) * size_t(Stride);
}

bool TGstVideoFrameBuffer::Store(const void* source, int32_t width, int32_t height,
                                 int32_t sourceStride, int64_t timestamp) {
  std::shared_ptr<const TGstSharedFrame> replaced;  // released after the lock
  std::lock_guard<std::mutex> guard(Lock);
  const bool result = !Fresh;
  replaced = std::move(SharedFrame);
  Frame.AssignPixels(source, width, height, sourceStride, timestamp);
  Fresh = true;
  ++Count;
  return result;
}

bool TGstVideoFrameBuffer::Share(std::shared_ptr<const TGstSharedFrame> frame) {
  if (frame == nullptr) return false;
  std::lock_guard<std::mutex> guard(Lock);
  const bool result = !Fresh;
  frame.swap(SharedFrame);  // the replaced one goes after the lock
  Fresh = true;
  ++Count;
  return result;
}

bool TGstVideoFrameBuffer::FetchShared(std::shared_ptr<const TGstSharedFrame>& destination) {
  std::lock_guard<std::mutex> guard(Lock);
  if (!Fresh || SharedFrame == nullptr) return false;
  destination = std::move(SharedFrame);
  Fresh = false;
  return true;
}

bool TGstVideoFrameBuffer::Fetch(TGstVideoFrame& destination) {
  std::shared_ptr<const TGstSharedFrame> shared;
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (!Fresh) return false;
    Fresh = false;
    shared = std::move(SharedFrame);
    if (shared == nullptr) {
      Frame.Pixels.swap(destination.Pixels);
      destination.Width = Frame.Width;
      destination.Height = Frame.Height;
      destination.Stride = Frame.Stride;
      destination.Timestamp = Frame.Timestamp;
      return true;
    }
  }
  // The producer's memory stays unchanged while referenced: copied without the lock.
  destination.AssignPixels(shared->Pixels, shared->Width, shared->Height, shared->Stride, shared->Timestamp);
  return true;
}

void TGstVideoFrameBuffer::Clear() {
  std::shared_ptr<const TGstSharedFrame> shared;  // released after the lock
  std::lock_guard<std::mutex> guard(Lock);
  Frame.Clear();
  shared = std::move(SharedFrame);
  Fresh = false;
}

int64_t TGstVideoFrameBuffer::FrameCount() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Count;
}

}  // namespace flumari
