// PNM pictures: our own reader of PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), with
// samples of up to 16 bits. The header's size is checked, and the file must be long enough
// to hold that many samples, before the picture is allocated.
#include <cstring>

#include "analysis/FlumariLumaImage.h"
#include "analysis/FlumariPictureFileFormats.h"

namespace flumari::picture_formats {

namespace {

class PnmParser {
 public:
  PnmParser(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - at_; }
  const uint8_t* Here() const { return data_ + at_; }
  void Skip(size_t n) { at_ += n; }

  // Blanks and comments before a header number or a plain sample.
  void SkipBlanks() {
    while (at_ < size_) {
      const uint8_t c = data_[at_];
      if (c == '#') {
        while (at_ < size_ && data_[at_] != '\n' && data_[at_] != '\r') ++at_;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++at_;
      } else {
        break;
      }
    }
  }

  // A decimal number of at most `limit`; `what` names it in the error.
  uint32_t Number(const char* what, uint32_t limit) {
    SkipBlanks();
    if (at_ >= size_) throw EGstImageError("the PNM file ends too early");
    if (data_[at_] < '0' || data_[at_] > '9')
      throw EGstImageError(Format("the PNM file has no valid %s", what));
    uint64_t value = 0;
    while (at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9') {
      value = value * 10 + (data_[at_++] - '0');
      if (value > limit) throw EGstImageError(Format("the PNM %s is larger than %u", what, limit));
    }
    return uint32_t(value);
  }

  // A plain bitmap sample is one digit, blanks between samples being optional.
  unsigned Bit() {
    SkipBlanks();
    if (at_ >= size_) throw EGstImageError("the PNM file ends too early");
    const uint8_t c = data_[at_++];
    if (c != '0' && c != '1') throw EGstImageError("the PNM bitmap holds a sample other than 0 or 1");
    return c - '0';
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

void DecodePnm(const uint8_t* data, size_t size, base::Picture& picture) {
  if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
    throw EGstImageError("the file is not a PNM picture");
  const int kind = data[1] - '0';
  const bool bitmap = kind == 1 || kind == 4, colour = kind == 3 || kind == 6;
  const bool plain = kind <= 3;
  PnmParser parser(data, size);
  parser.Skip(2);
  const uint32_t width = parser.Number("width", INT32_MAX);
  const uint32_t height = parser.Number("height", INT32_MAX);
  CheckPictureSize(width, height);
  const uint32_t maxValue = bitmap ? 1 : parser.Number("maximum value", 65535);
  if (maxValue == 0) throw EGstImageError("the PNM maximum value is 0");
  const unsigned channels = colour ? 3 : 1;
  const uint64_t samples = uint64_t(width) * height * channels;

  // The samples must fit in what is left of the file before any pixel is allocated.
  uint64_t rowBytes = 0;
  if (!plain) {
    // Exactly one blank ends the header of a raw file.
    if (parser.Remaining() == 0) throw EGstImageError("the PNM file ends too early");
    parser.Skip(1);
    const unsigned sampleBytes = maxValue > 255 ? 2 : 1;
    rowBytes = bitmap ? (uint64_t(width) + 7) / 8 : uint64_t(width) * channels * sampleBytes;
    if (rowBytes * height > parser.Remaining())
      throw EGstImageError("the PNM file ends before its last row");
  } else {
    // A plain sample takes at least one character, and one blank after it except in bitmaps.
    const uint64_t least = bitmap || samples == 0 ? samples : samples * 2 - 1;
    if (least > parser.Remaining()) throw EGstImageError("the PNM file ends before its last row");
  }

  picture.SetSize(int32_t(width), int32_t(height));
  const auto scale = [maxValue](uint32_t v) {
    if (v > maxValue) throw EGstImageError(Format("a PNM sample is larger than %u", maxValue));
    return uint8_t((uint64_t(v) * 255 + maxValue / 2) / maxValue);
  };
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = picture.Row(int32_t(y));
    const uint8_t* raw = plain ? nullptr : parser.Here() + rowBytes * y;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      uint8_t c[3];
      if (bitmap) {
        const unsigned bit = plain ? parser.Bit() : (raw[x >> 3] >> (7 - (x & 7))) & 1;
        c[0] = bit ? 0 : 255;  // 1 is black
        c[1] = c[2] = c[0];
      } else {
        for (unsigned i = 0; i < channels; ++i) {
          uint32_t v;
          if (plain) {
            v = parser.Number("sample", 65535);
          } else if (maxValue > 255) {
            const uint8_t* p = raw + (size_t(x) * channels + i) * 2;
            v = uint32_t(p[0]) << 8 | p[1];
          } else {
            v = raw[size_t(x) * channels + i];
          }
          c[i] = scale(v);
        }
        if (!colour) c[1] = c[2] = c[0];
      }
      out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 255;
    }
  }
}

}  // namespace flumari::picture_formats
