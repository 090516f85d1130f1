// BMP pictures: our own reader of the Windows and OS/2 bitmap files, uncompressed
// (1, 4, 8, 16, 24 and 32 bits), run-length encoded (RLE8, RLE4) and with bit fields.
// Every read is bounds-checked; the size is checked before the picture is allocated.
#include <algorithm>
#include <array>
#include <cstring>

#include "analysis/FlumariLumaImage.h"
#include "analysis/FlumariPictureFileFormats.h"

namespace flumari::picture_formats {

namespace {

enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

struct Rgba {
  uint8_t R = 0, G = 0, B = 0, A = 255;
};

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Size() const { return size_; }
  const uint8_t* At(size_t offset, size_t length) const {
    if (offset > size_ || length > size_ - offset) throw EGstImageError("the BMP file ends too early");
    return data_ + offset;
  }
  uint16_t U16(size_t offset) const {
    const uint8_t* p = At(offset, 2);
    return uint16_t(p[0] | p[1] << 8);
  }
  uint32_t U32(size_t offset) const {
    const uint8_t* p = At(offset, 4);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  int32_t S32(size_t offset) const { return int32_t(U32(offset)); }

 private:
  const uint8_t* data_;
  size_t size_;
};

// One channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
  uint32_t Mask = 0;
  int Shift = 0;
  uint64_t Max = 0;

  explicit Channel(uint32_t mask = 0) : Mask(mask) {
    if (mask == 0) return;
    Shift = __builtin_ctz(mask);
    Max = uint64_t(mask) >> Shift;
  }
  uint8_t Of(uint32_t pixel, uint8_t none) const {
    if (Max == 0) return none;
    return uint8_t(((uint64_t(pixel & Mask) >> Shift) * 255 + Max / 2) / Max);
  }
};

struct Header {
  int64_t Width = 0;
  int64_t Height = 0;
  bool TopDown = false;
  unsigned Bits = 0;
  uint32_t Compression = kRgb;
  uint32_t Masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::vector<Rgba> Palette;
  uint32_t PixelOffset = 0;
};

Header ReadHeader(const Bytes& file) {
  if (file.Size() < 2 || std::memcmp(file.At(0, 2), "BM", 2) != 0)
    throw EGstImageError("the file is not a BMP picture");
  Header h;
  h.PixelOffset = file.U32(10);
  const uint32_t infoSize = file.U32(14);
  size_t paletteAt = 0, paletteEntry = 4;
  uint32_t coloursUsed = 0;
  if (infoSize == 12) {  // OS/2 1.x
    h.Width = file.U16(18);
    h.Height = file.U16(20);
    h.Bits = file.U16(24);
    paletteAt = 14 + 12;
    paletteEntry = 3;
  } else if (infoSize >= 40 && infoSize <= 124) {
    const int32_t width = file.S32(18), height = file.S32(22);
    if (height == INT32_MIN) throw EGstImageError("the BMP picture has an invalid height");
    h.Width = width;
    h.Height = height < 0 ? -int64_t(height) : height;
    h.TopDown = height < 0;
    h.Bits = file.U16(28);
    h.Compression = file.U32(30);
    coloursUsed = file.U32(46);
    paletteAt = 14 + infoSize;
    if (h.Compression == kBitFields || h.Compression == kAlphaBitFields) {
      const bool withAlpha = h.Compression == kAlphaBitFields;
      // A 40-byte header is followed by the masks; larger headers hold them.
      const size_t masksAt = 14 + 40;
      const unsigned count = infoSize >= 56 || withAlpha ? 4 : 3;
      for (unsigned i = 0; i < count; ++i) h.Masks[i] = file.U32(masksAt + 4 * i);
      if (infoSize == 40) paletteAt += 4 * (withAlpha ? 4 : 3);
    }
  } else {
    throw EGstImageError(Format("the BMP header of %u bytes is not supported", infoSize));
  }
  CheckPictureSize(h.Width, h.Height);

  const bool indexed = h.Bits == 1 || h.Bits == 4 || h.Bits == 8;
  const bool direct = h.Bits == 16 || h.Bits == 24 || h.Bits == 32;
  if (!indexed && !direct) throw EGstImageError(Format("a BMP of %u bits per pixel is not supported", h.Bits));
  const bool valid = h.Compression == kRgb || (h.Compression == kRle8 && h.Bits == 8) ||
                     (h.Compression == kRle4 && h.Bits == 4) ||
                     ((h.Compression == kBitFields || h.Compression == kAlphaBitFields) &&
                      (h.Bits == 16 || h.Bits == 32));
  if (!valid)
    throw EGstImageError(Format("the BMP compression %u with %u bits per pixel is not supported",
                                h.Compression, h.Bits));
  if (h.Compression == kRgb && h.Bits == 16) {
    h.Masks[0] = 0x7c00, h.Masks[1] = 0x03e0, h.Masks[2] = 0x001f, h.Masks[3] = 0;
  } else if (h.Compression == kRgb && h.Bits == 32) {
    // The fourth byte of an uncompressed 32-bit bitmap is unused by convention.
    h.Masks[0] = 0xff0000, h.Masks[1] = 0xff00, h.Masks[2] = 0xff, h.Masks[3] = 0;
  }
  if (indexed) {
    const uint32_t most = 1u << h.Bits;
    uint32_t count = coloursUsed == 0 || coloursUsed > most ? most : coloursUsed;
    // Old writers leave the table short when the pixels follow at once.
    if (h.PixelOffset > paletteAt)
      count = std::min<uint32_t>(count, uint32_t((h.PixelOffset - paletteAt) / paletteEntry));
    h.Palette.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = file.At(paletteAt + i * paletteEntry, 3);
      h.Palette[i] = {e[2], e[1], e[0], 255};
    }
  }
  if (h.PixelOffset > file.Size()) throw EGstImageError("the BMP file ends before its pixels");
  return h;
}

Rgba PaletteColour(const Header& h, unsigned index) {
  return index < h.Palette.size() ? h.Palette[index] : Rgba{0, 0, 0, 255};
}

void Put(base::Picture& picture, int64_t x, int64_t row, const Rgba& c) {
  uint8_t* p = picture.Row(int32_t(row)) + x * 4;
  p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
}

void DecodeUncompressed(const Bytes& file, const Header& h, base::Picture& picture) {
  const uint64_t rowBytes = (uint64_t(h.Width) * h.Bits + 31) / 32 * 4;
  const uint64_t usedBytes = (uint64_t(h.Width) * h.Bits + 7) / 8;
  // All rows must be there before anything is allocated; the last may lack its padding.
  if (h.Height > 0 && uint64_t(h.PixelOffset) + rowBytes * uint64_t(h.Height - 1) + usedBytes > file.Size())
    throw EGstImageError("the BMP file ends before its last row");
  picture.SetSize(int32_t(h.Width), int32_t(h.Height));
  const Channel red(h.Masks[0]), green(h.Masks[1]), blue(h.Masks[2]), alpha(h.Masks[3]);
  for (int64_t y = 0; y < h.Height; ++y) {
    const uint8_t* src = file.At(h.PixelOffset + rowBytes * uint64_t(y), usedBytes);
    const int64_t row = h.TopDown ? y : h.Height - 1 - y;
    for (int64_t x = 0; x < h.Width; ++x) {
      Rgba c;
      switch (h.Bits) {
        case 1: c = PaletteColour(h, (src[x >> 3] >> (7 - (x & 7))) & 1); break;
        case 4: c = PaletteColour(h, (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15); break;
        case 8: c = PaletteColour(h, src[x]); break;
        case 24: c = {src[x * 3 + 2], src[x * 3 + 1], src[x * 3], 255}; break;
        default: {
          const uint32_t v = h.Bits == 16 ? uint32_t(src[x * 2] | src[x * 2 + 1] << 8)
                                          : uint32_t(src[x * 4]) | uint32_t(src[x * 4 + 1]) << 8 |
                                                uint32_t(src[x * 4 + 2]) << 16 |
                                                uint32_t(src[x * 4 + 3]) << 24;
          c = {red.Of(v, 0), green.Of(v, 0), blue.Of(v, 0), alpha.Of(v, 255)};
        }
      }
      Put(picture, x, row, c);
    }
  }
}

// Run-length encoded rows, bottom row first; pixels the runs skip keep colour 0.
void DecodeRunLength(const Bytes& file, const Header& h, base::Picture& picture) {
  // A run of two bytes paints at most 255 pixels. Codes that end rows early or skip pixels
  // leave more of the picture unpainted, but two bytes must not stand for a whole row of
  // any width: the picture is held to eight times what its codes could paint.
  CheckPictureData(h.Width, h.Height, file.Size(), 1024);
  picture.SetSize(int32_t(h.Width), int32_t(h.Height));
  const Rgba background = PaletteColour(h, 0);
  uint8_t* first = picture.Row(0);
  for (int64_t x = 0; x < h.Width; ++x)
    first[x * 4] = background.R, first[x * 4 + 1] = background.G, first[x * 4 + 2] = background.B,
    first[x * 4 + 3] = background.A;
  for (int64_t y = 1; y < h.Height; ++y) std::memcpy(picture.Row(int32_t(y)), first, size_t(h.Width) * 4);

  const bool four = h.Compression == kRle4;
  size_t at = h.PixelOffset;
  int64_t x = 0, y = 0;  // y counts from the bottom row
  uint8_t* row = picture.Row(int32_t(h.TopDown ? 0 : h.Height - 1));
  auto moveTo = [&](int64_t newX, int64_t newY) {
    x = newX, y = newY;
    if (y < h.Height) row = picture.Row(int32_t(h.TopDown ? y : h.Height - 1 - y));
  };
  auto put = [&](unsigned index) {
    if (x < h.Width) {
      const Rgba c = PaletteColour(h, index);
      uint8_t* p = row + x * 4;
      p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
    }
    ++x;
  };
  while (y < h.Height) {
    const uint8_t* pair = file.At(at, 2);
    at += 2;
    if (pair[0] > 0) {  // a run of one index (RLE4: two alternating indices)
      for (unsigned i = 0; i < pair[0] && x < h.Width; ++i)
        put(four ? (i & 1 ? pair[1] & 15 : pair[1] >> 4) : pair[1]);
      continue;
    }
    switch (pair[1]) {
      case 0: moveTo(0, y + 1); break;  // end of row
      case 1: return;                   // end of picture
      case 2: {                         // move right and up
        const uint8_t* delta = file.At(at, 2);
        at += 2;
        moveTo(x + delta[0], y + delta[1]);
        break;
      }
      default: {  // literal indices, padded to an even byte count
        const unsigned count = pair[1];
        const size_t bytes = four ? (count + 1) / 2 : count;
        const uint8_t* literal = file.At(at, bytes);
        for (unsigned i = 0; i < count && x < h.Width; ++i)
          put(four ? (i & 1 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i]);
        at += (bytes + 1) & ~size_t(1);
      }
    }
  }
}

}  // namespace

void DecodeBmp(const uint8_t* data, size_t size, base::Picture& picture) {
  const Bytes file(data, size);
  const Header header = ReadHeader(file);
  if (header.Compression == kRle8 || header.Compression == kRle4)
    DecodeRunLength(file, header, picture);
  else
    DecodeUncompressed(file, header, picture);
}

}  // namespace flumari::picture_formats
