/*
 * Stores pixels as one packed block without row padding; Row and PixelAt check coordinates before
 * giving out a pointer, so the setters are covered too.
 */
#include "base/Picture.h"

#include <stdexcept>

#include "base/FlumariError.h"

namespace flumari::base {

void Picture::SetSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0)
    throw std::invalid_argument(Format("A picture cannot be %d x %d pixels", width, height));
  // Resize first: on failure the picture keeps its old size and pixels.
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * BytesPerPixel);
  // Pointers got earlier from Row or Data dangle after this call.
  pixels_.swap(pixels);
  width_ = width;
  height_ = height;
}

uint8_t* Picture::Row(int32_t y) {
  return const_cast<uint8_t*>(static_cast<const Picture*>(this)->Row(y));
}

const uint8_t* Picture::Row(int32_t y) const {
  if (y < 0 || y >= height_)
    throw std::out_of_range(Format("Row %d outside the picture of %d rows", y, height_));
  // Widening to size_t first keeps the product from overflowing int32_t; at width 10, row 2 starts
  // at byte 80.
  return pixels_.data() + size_t(y) * size_t(width_) * BytesPerPixel;
}

void Picture::SetColour(int32_t x, int32_t y, Colour16 colour) {
  // The high byte undoes the times 257 in Colour: 0xAB reads as 0xABAB and is stored as 0xAB.
  SetPixel(x, y, uint8_t(colour.Red >> 8), uint8_t(colour.Green >> 8), uint8_t(colour.Blue >> 8),
           uint8_t(colour.Alpha >> 8));
}

void Picture::SetPixel(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue,
                       uint8_t alpha) {
  auto* p = const_cast<uint8_t*>(PixelAt(x, y));
  p[0] = red;
  p[1] = green;
  p[2] = blue;
  p[3] = alpha;
}

void Picture::ThrowOutside(int32_t x, int32_t y) const {
  throw std::out_of_range(
      Format("Point %d, %d outside the picture of %d x %d pixels", x, y, width_, height_));
}

}  // namespace flumari::base
