// A compact picture: 8 bits per channel, red, green, blue and alpha, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flumari::base {

// A colour of four 16-bit channels.
struct Colour16 {
  uint16_t Red = 0;
  uint16_t Green = 0;
  uint16_t Blue = 0;
  uint16_t Alpha = 0;
};

class Picture {
 public:
  static constexpr int BytesPerPixel = 4;

  Picture() = default;
  Picture(int32_t width, int32_t height) { SetSize(width, height); }

  // Every pixel becomes transparent black. A negative side raises std::invalid_argument.
  void SetSize(int32_t width, int32_t height);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }

  // Red, green, blue, alpha bytes of one row; a row outside the picture raises std::out_of_range.
  uint8_t* Row(int32_t y);
  const uint8_t* Row(int32_t y) const;
  uint8_t* Data() { return pixels_.data(); }
  const uint8_t* Data() const { return pixels_.data(); }

  // 16-bit channels: each byte times 257. A point outside the picture raises std::out_of_range.
  Colour16 Colour(int32_t x, int32_t y) const {
    const uint8_t* p = PixelAt(x, y);
    return {uint16_t(p[0] * 257), uint16_t(p[1] * 257), uint16_t(p[2] * 257),
            uint16_t(p[3] * 257)};
  }
  // Stores the high byte of each channel.
  void SetColour(int32_t x, int32_t y, Colour16 colour);
  void SetPixel(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue,
                uint8_t alpha = 255);

 private:
  const uint8_t* PixelAt(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) ThrowOutside(x, y);
    return pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)) * BytesPerPixel;
  }
  [[noreturn]] void ThrowOutside(int32_t x, int32_t y) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> pixels_;
};

}  // namespace flumari::base
