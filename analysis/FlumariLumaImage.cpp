/*
 * Turns raw pixels, video frames and pictures into 8-bit grey images, and grey images, raw pixels
 * or pictures into BGRx frames. The raw-memory routes check the format, size and row distance
 * first, copy the source aside if it overlaps the destination's own storage, and only then resize
 * and fill the destination. A grey image also carries a transform that leads its pixels back to
 * the image it was cut from. Loading a frame or picture resets that transform, copying another
 * image takes over its transform, and loading raw pixels leaves it as it was.
 */
#include "analysis/FlumariLumaImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "analysis/FlumariLumaRows.h"
#include "analysis/FlumariRounding.h"

namespace flumari {

namespace {

// Bytes per pixel and the byte offset of each colour within it. The switches over the format
// further down repeat these offsets as template arguments, so a new or changed layout has to be
// entered in both places.
struct PixelLayout {
  int Bytes;
  int Red;
  int Green;
  int Blue;
};

// Indexed directly by the TGstPixelFormat value, so the entries must stay in the order of that
// enumeration.
constexpr PixelLayout kLayouts[] = {
    {.Bytes = 1, .Red = 0, .Green = 0, .Blue = 0},  // gpfGray8
    {.Bytes = 3, .Red = 0, .Green = 1, .Blue = 2},  // gpfRGB24
    {.Bytes = 3, .Red = 2, .Green = 1, .Blue = 0},  // gpfBGR24
    {.Bytes = 4, .Red = 0, .Green = 1, .Blue = 2},  // gpfRGBX32
    {.Bytes = 4, .Red = 2, .Green = 1, .Blue = 0},  // gpfBGRX32
    {.Bytes = 4, .Red = 1, .Green = 2, .Blue = 3},  // gpfXRGB32
    {.Bytes = 4, .Red = 3, .Green = 2, .Blue = 1},  // gpfXBGR32
};

const PixelLayout& LayoutOf(TGstPixelFormat format) {
  // The unsigned cast lets one comparison reject both ends: 7 is past the seven entries, and -1
  // becomes a huge number.
  if (unsigned(format) >= std::size(kLayouts))
    throw EGstImageError(Format("Unknown pixel format %d", int(format)));
  return kLayouts[format];
}

const uint8_t* RowAt(const void* data, int32_t row, int32_t rowDistance) {
  // A negative distance walks upwards in memory, as bottom-up images need; data is the address of
  // row 0 in either case. Both factors are widened first, so the product is not limited to 32
  // bits.
  return static_cast<const uint8_t*>(data) + ptrdiff_t(row) * ptrdiff_t(rowDistance);
}

// Converts one row per call with fixed offsets, so the loop has no per-pixel branching.
template <int Bytes, int R, int G, int B>
void LumaRows(const void* data, int32_t width, int32_t height, int32_t rowDistance,
              TGstLumaImage& image) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = RowAt(data, y, rowDistance);
    // The image must already have been given this width and height, since nothing here resizes it.
    uint8_t* dst = image.Pixels.data() + size_t(y) * size_t(image.Stride);
    for (int32_t x = 0; x < width; ++x, src += Bytes) dst[x] = LumaValue(src[R], src[G], src[B]);
  }
}

// A BGRx pixel as a little-endian word: blue in the low byte, 255 in the high one.
inline uint32_t BgrxWord(uint32_t r, uint32_t g, uint32_t b) { return b | g << 8 | r << 16 | 0xFF000000u; }

// Stores pixel x of a BGRx row; through memcpy, as the row's storage holds bytes.
inline void StoreBgrx(uint8_t* row, int32_t x, uint32_t word) { std::memcpy(row + 4 * size_t(x), &word, 4); }

// Whole words in and out, shifts and masks only, so that the loops become vector code.
template <int Bytes, int R, int G, int B>
void BgrxRows(const void* data, int32_t width, int32_t height, int32_t rowDistance,
              uint8_t* out) {
  for (int32_t y = 0; y < height; ++y, out += size_t(width) * 4) {
    const uint8_t* src = RowAt(data, y, rowDistance);
    if constexpr (Bytes == 4) {
      for (int32_t x = 0; x < width; ++x) {
        uint32_t p;
        // memcpy because a source row may start at any address. Shifting by 8 times the offset
        // finds the right byte on a little-endian machine: for BGRX32 red has offset 2, so it is
        // taken from bits 16 to 23.
        std::memcpy(&p, src + 4 * size_t(x), 4);
        StoreBgrx(out, x, BgrxWord(p >> (8 * R) & 0xFF, p >> (8 * G) & 0xFF, p >> (8 * B) & 0xFF));
      }
    } else {
      // Narrower pixels are read byte by byte; a four-byte load at the last pixel would run past
      // the end of the row.
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* s = src + size_t(x) * Bytes;
        StoreBgrx(out, x, BgrxWord(s[R], s[G], s[B]));
      }
    }
  }
}

// True when [data, data + length) overlaps the vector's storage.
bool Overlaps(const void* data, size_t length, const std::vector<uint8_t>& v) {
  if (v.empty() || data == nullptr) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  // std::less orders pointers into unrelated blocks, for which the plain operator promises no
  // consistent result.
  std::less<const uint8_t*> less;
  // Both ranges are half open, so memory that merely touches the vector's storage does not count
  // as overlapping.
  return less(p, v.data() + v.size()) && less(v.data(), p + length);
}

// Pixel memory that overlaps `own` is copied out first, so that resizing or writing `own`
// cannot change what is read. Answers the row 0 address to read from.
const void* DetachFrom(const void* data, int32_t rowBytes, int32_t height, int32_t rowDistance,
                       const std::vector<uint8_t>& own, std::vector<uint8_t>& copy) {
  if (data == nullptr || rowBytes <= 0 || height <= 0) return data;
  // With a negative distance the last row has the lowest address. For 3 rows of 80 bytes at
  // distance -100, first is -200 and span is 280, so the copy starts 200 bytes before row 0.
  // Subtracting first at the end then points 200 bytes into the copy, which is row 0 again.
  const int64_t first = std::min<int64_t>(0, int64_t(height - 1) * rowDistance);
  const size_t span = size_t(std::llabs(int64_t(height - 1) * rowDistance)) + size_t(rowBytes);
  const uint8_t* low = static_cast<const uint8_t*>(data) + first;
  if (!Overlaps(low, span, own)) return data;
  copy.assign(low, low + span);
  return copy.data() - first;
}

// Sets a frame to width x height BGRx pixels with timestamp -1 and answers its pixels.
uint8_t* PrepareFrame(TGstVideoFrame& frame, int32_t width, int32_t height) {
  const size_t bytes = size_t(width) * size_t(height) * 4;
  // Old bytes are not cleared, so the caller has to write every pixel.
  if (frame.Pixels.size() != bytes) frame.Pixels.resize(bytes);
  frame.Width = width;
  frame.Height = height;
  frame.Stride = width * 4;
  frame.Timestamp = -1;
  return frame.Pixels.data();
}

// A frame whose fields were set by hand must still hold the bytes its size claims.
void CheckFramePixels(const TGstVideoFrame& frame) {
  // The last row needs only its own pixels, not a full stride: 10 x 3 pixels at stride 48 need 2 *
  // 48 + 40 = 136 bytes, not 144.
  const int64_t needed = int64_t(frame.Height - 1) * frame.Stride + int64_t(frame.Width) * 4;
  if (frame.Stride < int64_t(frame.Width) * 4 || int64_t(frame.Pixels.size()) < needed)
    throw EGstImageError(Format("A frame of %d x %d pixels holds only %zu bytes", frame.Width,
                                frame.Height, frame.Pixels.size()));
}

}  // namespace

// The grey counterpart of CheckFramePixels, with one byte per pixel. Assign and AssignExpanded
// call it once they have ruled out an empty image.
void CheckImagePixels(const TGstLumaImage& image) {
  if (image.Stride < image.Width ||
      int64_t(image.Pixels.size()) < int64_t(image.Height - 1) * image.Stride + image.Width)
    throw EGstImageError(Format("An image of %d x %d pixels holds only %zu bytes", image.Width,
                                image.Height, image.Pixels.size()));
}

int PixelFormatBytes(TGstPixelFormat format) { return LayoutOf(format).Bytes; }

void CheckImageSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0)
    throw EGstImageError(Format("An image cannot be %d x %d pixels", width, height));
  // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32 bits and pass. A zero width
  // or height is accepted and means an empty image.
  if (width > 0 && height > 0 && int64_t(width) * int64_t(height) > MaxLumaPixels)
    throw EGstImageError(Format("An image of %d x %d pixels is too large (at most %d pixels)",
                                width, height, MaxLumaPixels));
}

void CheckPixels(const void* data, int32_t width, int32_t height, int32_t rowDistance,
                 TGstPixelFormat format) {
  const int bytes = PixelFormatBytes(format);
  CheckImageSize(width, height);
  // An empty image needs no memory, so null data and any row distance pass; the format and the
  // size have been checked by then.
  if (width == 0 || height == 0) return;
  if (data == nullptr) throw EGstImageError("No pixels were given (nil)");
  // The sign only gives the direction: 10 pixels of 3 bytes accept distances of 30 and -30, while
  // 28 throws.
  if (std::llabs(int64_t(rowDistance)) < int64_t(width) * bytes)
    throw EGstImageError(Format("Rows %d bytes apart cannot hold %d pixels of %d bytes",
                                rowDistance, width, bytes));
}

TGstRgb8 BlendOverWhite(const base::Colour16& colour) {
  // Only the high byte of each 16-bit channel counts, so 0x80FF and 0x8000 give the same result.
  const uint32_t a = colour.Alpha >> 8;
  return {uint8_t(OverWhite(colour.Red >> 8, a)), uint8_t(OverWhite(colour.Green >> 8, a)),
          uint8_t(OverWhite(colour.Blue >> 8, a))};
}

// ---- TGstLumaImage ----

void TGstLumaImage::SetSize(int32_t width, int32_t height) {
  // Checked before any field changes, so a refused size leaves the image as it was.
  CheckImageSize(width, height);
  const size_t bytes = size_t(width) * size_t(height);
  if (Pixels.size() != bytes) Pixels.resize(bytes);
  Width = width;
  Height = height;
  // Rows are always packed after this call. The transform is left alone, and old grey values may
  // remain until the caller overwrites them.
  Stride = width;
}

void TGstLumaImage::AssignGray(const void* data, int32_t width, int32_t height,
                               int32_t rowDistance) {
  CheckPixels(data, width, height, rowDistance, gpfGray8);
  std::vector<uint8_t> copy;
  // Must come before SetSize: resizing may move or free the very memory that data points into.
  data = DetachFrom(data, width, height, rowDistance, Pixels, copy);
  SetSize(width, height);
  if (width == 0 || height == 0) return;
  // Packed rows go in one block. A bottom-up source has a negative distance and so takes the row
  // loop.
  if (rowDistance == width) {
    std::memcpy(Pixels.data(), data, size_t(width) * size_t(height));
    return;
  }
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(Pixels.data() + size_t(y) * size_t(width), RowAt(data, y, rowDistance),
                size_t(width));
}

void TGstLumaImage::AssignPixels(const void* data, int32_t width, int32_t height,
                                 int32_t rowDistance, TGstPixelFormat format) {
  if (format == gpfGray8) {
    AssignGray(data, width, height, rowDistance);
    return;
  }
  CheckPixels(data, width, height, rowDistance, format);
  std::vector<uint8_t> copy;
  data = DetachFrom(data, width * PixelFormatBytes(format), height, rowDistance, Pixels, copy);
  SetSize(width, height);
  if (width == 0 || height == 0) return;
  switch (format) {
    case gpfRGB24:
    case gpfBGR24:
      // The last argument equals red's offset in kLayouts, 0 for RGB and 2 for BGR.
      for (int32_t y = 0; y < height; ++y)
        LumaRow24(RowAt(data, y, rowDistance), Pixels.data() + size_t(y) * size_t(width), width,
                  format == gpfRGB24 ? 0 : 2);
      break;
    case gpfRGBX32: LumaRows<4, 0, 1, 2>(data, width, height, rowDistance, *this); break;
    case gpfBGRX32: LumaRows<4, 2, 1, 0>(data, width, height, rowDistance, *this); break;
    case gpfXRGB32: LumaRows<4, 1, 2, 3>(data, width, height, rowDistance, *this); break;
    case gpfXBGR32: LumaRows<4, 3, 2, 1>(data, width, height, rowDistance, *this); break;
    // Not reached: grey returned at the top, and CheckPixels throws for a value outside the table.
    default: break;
  }
}

void TGstLumaImage::AssignFrame(const TGstVideoFrame* frame) {
  if (frame == nullptr) throw EGstImageError(kNoFrameGiven);
  if (frame->IsEmpty()) {
    SetSize(0, 0);
  } else {
    CheckFramePixels(*frame);
    AssignPixels(frame->Pixels.data(), frame->Width, frame->Height, frame->Stride, gpfBGRX32);
  }
  // Comes last, so a frame refused by the checks leaves both the old pixels and the old transform
  // in place.
  SetTransform(0, 0, 0, 1);
}

void TGstLumaImage::AssignPicture(const base::Picture* picture) {
  if (picture == nullptr) throw EGstImageError(kNoPictureGiven);
  const int32_t width = picture->Width(), height = picture->Height();
  SetSize(width, height);
  SetTransform(0, 0, 0, 1);
  // Row by row from the picture's red, green, blue, alpha bytes (the high bytes of its
  // 16-bit colours), the same values as BlendOverWhite of each colour.
  for (int32_t y = 0; y < height; ++y)
    OverWhiteLumaRow(picture->Row(y), Pixels.data() + size_t(y) * size_t(Stride), width);
}

void TGstLumaImage::Assign(const TGstLumaImage& source) {
  // Copying onto itself would change nothing but the row packing, so it is skipped.
  if (&source == this) return;
  if (source.IsEmpty()) {
    SetSize(0, 0);
  } else {
    CheckImagePixels(source);
    // The copy is packed whatever the source's stride: a 640 pixel wide image at stride 672
    // arrives with stride 640.
    AssignGray(source.Pixels.data(), source.Width, source.Height, source.Stride);
  }
  SetTransform(source.CenterX, source.CenterY, source.Angle, source.Scale);
}

void TGstLumaImage::AssignExpanded(const TGstLumaImage& source) {
  // Handled in place, because SetSize would set Stride to Width while the rows still lie at their
  // old distance.
  if (&source == this) {
    ExpandRange();
    return;
  }
  if (source.IsEmpty()) {
    SetSize(0, 0);
  } else {
    CheckImagePixels(source);
    SetSize(source.Width, source.Height);
    for (int32_t y = 0; y < Height; ++y)
      ExpandRow(source.ScanLine(y), Pixels.data() + size_t(y) * size_t(Width), Width);
  }
  SetTransform(source.CenterX, source.CenterY, source.Angle, source.Scale);
}

uint8_t* TGstLumaImage::ScanLine(int32_t row) {
  // Shares the range check of the const version; casting const away is allowed because this object
  // is not const here.
  return const_cast<uint8_t*>(static_cast<const TGstLumaImage*>(this)->ScanLine(row));
}

const uint8_t* TGstLumaImage::ScanLine(int32_t row) const {
  // Tests the stored bytes as well as Height, since the fields can be set by hand. Row 2 at stride
  // 16 and width 10 needs 2 * 16 + 10 = 42 bytes.
  if (row < 0 || row >= Height || size_t(row) * size_t(Stride) + size_t(Width) > Pixels.size())
    throw std::out_of_range(Format("Row %d outside the picture of %d rows", row, Height));
  return Pixels.data() + size_t(row) * size_t(Stride);
}

bool TGstLumaImage::IsEmpty() const { return Width <= 0 || Height <= 0 || Pixels.empty(); }

void TGstLumaImage::ExpandRange() {
  if (IsEmpty()) return;
  // Source and target are the same row, so ExpandRow has to work in place.
  for (int32_t y = 0; y < Height; ++y) ExpandRow(ScanLine(y), ScanLine(y), Width);
}

// Guesses from a sample whether the grey values keep to the video range 16 to 235. An empty image
// answers False.
bool TGstLumaImage::LooksLimitedRange() const {
  if (IsEmpty()) return false;
  int64_t samples = 0, outside = 0;
  for (int32_t y = 0; y < Height; y += 4) {
    const uint8_t* row = ScanLine(y);
    for (int32_t x = 0; x < Width; x += 4) {
      ++samples;
      if (row[x] < 16 || row[x] > 235) ++outside;
    }
  }
  // Up to 0.2 percent of the samples may lie outside. A 640 x 480 image gives 160 * 120 = 19200
  // samples and a limit of 38.4, so 38 outliers still pass and 39 do not. Below 500 samples a
  // single outlier is enough for False.
  return double(samples) * 0.002 >= double(outside);
}

// The centre is where this image's middle lies in the source, the angle is in radians, and the
// scale is image pixels per source pixel. ToSource divides by the scale, so it must not be 0.
void TGstLumaImage::SetTransform(double centerX, double centerY, double angle, double scale) {
  CenterX = centerX;
  CenterY = centerY;
  Angle = angle;
  Scale = scale;
}

// These exact values mark an image that was not cut from another. They are not a centre at (0, 0):
// put through the formula in ToSource, they would shift every point by half the image size.
bool TGstLumaImage::IsIdentityTransform() const {
  return CenterX == 0 && CenterY == 0 && Angle == 0 && Scale == 1;
}

TGstPoint TGstLumaImage::ToSource(double x, double y) const {
  if (IsIdentityTransform()) return {RoundToInt(x), RoundToInt(y)};
  // Measures from the image's middle, undoes the scale, then turns and moves into the source. In a
  // 100 x 50 image with centre (200, 300), scale 2 and angle 0, the point (70, 25) gives e = 10
  // and g = 0, hence (210, 300); with a quarter turn it gives (200, 310).
  const double e = (x - Width * 0.5) / Scale;
  const double g = (y - Height * 0.5) / Scale;
  const double c = std::cos(Angle), s = std::sin(Angle);
  return {RoundToInt(CenterX + e * c - g * s), RoundToInt(CenterY + e * s + g * c)};
}

// Grey fills all three colours, so 128 becomes the word 0xFF808080. The transform is not carried
// over, and an empty image gives a new frame without pixels.
std::unique_ptr<TGstVideoFrame> TGstLumaImage::ToVideoFrame() const {
  auto frame = std::make_unique<TGstVideoFrame>();
  if (IsEmpty()) return frame;
  uint8_t* out = PrepareFrame(*frame, Width, Height);
  // Row by row through the grey layout's loop, which keeps the width in a local: a loop
  // bounded by the member could not become vector code, as its byte stores might change it.
  for (int32_t y = 0; y < Height; ++y, out += size_t(Width) * 4)
    BgrxRows<1, 0, 0, 0>(ScanLine(y), Width, 1, 0, out);
  return frame;
}

// ---- frames ----

void FrameFromPixels(TGstVideoFrame* frame, const void* data, int32_t width, int32_t height,
                     int32_t rowDistance, TGstPixelFormat format) {
  if (frame == nullptr) throw EGstImageError(kNoFrameGiven);
  CheckPixels(data, width, height, rowDistance, format);
  if (width == 0 || height == 0) {
    frame->Clear();
    return;
  }
  std::vector<uint8_t> copy;
  // Before PrepareFrame, which may reallocate the frame's pixels while data still points into
  // them.
  data = DetachFrom(data, width * PixelFormatBytes(format), height, rowDistance, frame->Pixels, copy);
  uint8_t* out = PrepareFrame(*frame, width, height);
  switch (format) {
    case gpfGray8: BgrxRows<1, 0, 0, 0>(data, width, height, rowDistance, out); break;
    case gpfRGB24:
    case gpfBGR24:
      for (int32_t y = 0; y < height; ++y, out += size_t(width) * 4)
        BgrxRow24(RowAt(data, y, rowDistance), out, width, format == gpfRGB24 ? 0 : 2);
      break;
    case gpfRGBX32: BgrxRows<4, 0, 1, 2>(data, width, height, rowDistance, out); break;
    // Not a plain copy even though the layout matches: the fourth byte is forced to 255 and any
    // row padding is dropped.
    case gpfBGRX32: BgrxRows<4, 2, 1, 0>(data, width, height, rowDistance, out); break;
    case gpfXRGB32: BgrxRows<4, 1, 2, 3>(data, width, height, rowDistance, out); break;
    case gpfXBGR32: BgrxRows<4, 3, 2, 1>(data, width, height, rowDistance, out); break;
  }
}

void FrameFromPicture(TGstVideoFrame* frame, const base::Picture* picture) {
  if (frame == nullptr || picture == nullptr) throw EGstImageError(kNoPictureGiven);
  const int32_t width = picture->Width(), height = picture->Height();
  // Checked before the frame is touched, so a picture that is too large leaves it unchanged.
  CheckImageSize(width, height);
  if (width == 0 || height == 0) {
    frame->Clear();
    return;
  }
  uint8_t* out = PrepareFrame(*frame, width, height);
  for (int32_t y = 0; y < height; ++y, out += size_t(width) * 4)
    OverWhiteBgrxRow(picture->Row(y), out, width);
}

}  // namespace flumari
