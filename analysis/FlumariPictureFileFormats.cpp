// Pictures held in memory: the format their first bytes name, the size checks every reader
// makes before it allocates, and the reader of each format.
#include <algorithm>
#include <cstring>

#include "analysis/FlumariPictureFile.h"
#include "analysis/FlumariPictureFileFormats.h"

namespace flumari {

namespace picture_formats {

// Signs and zeros are refused before the product is taken. The limit itself passes: 16384 x 8192
// is exactly 2^27 pixels, and one more row is refused.
void CheckPictureSize(int64_t width, int64_t height) {
  if (width < 0 || height < 0)
    throw EGstImageError(Format("the picture cannot be %lld x %lld pixels", (long long)width,
                                (long long)height));
  if (width == 0 || height == 0) throw EGstImageError("the picture is empty");
  if (width * height > MaxPicturePixels)
    throw EGstImageError(Format("the picture of %lld x %lld pixels is too large (at most %lld pixels)",
                                (long long)width, (long long)height,
                                (long long)MaxPicturePixels));
}

// Call CheckPictureSize first, so that the product here is known to be small. pixelsPerByte must
// be above zero, since it divides.
void CheckPictureData(int64_t width, int64_t height, size_t dataBytes, int64_t pixelsPerByte) {
  const int64_t pixels = width * height, bytes = int64_t(dataBytes);
  if (pixels <= SmallPicturePixels) return;
  if (pixels <= PackedPicturePixels && pixels / pixelsPerByte <= bytes) return;
  // Differs from the test above only when pixelsPerByte exceeds DensestPixelsPerByte. With 1024, a
  // 2000 x 2000 picture needs 4000000 / 1024 = 3906 bytes, rounded down, in either test.
  if (pixels / std::min(pixelsPerByte, DensestPixelsPerByte) <= bytes) return;
  throw EGstImageError(Format("the picture of %lld x %lld pixels is more than its %zu bytes can hold",
                              (long long)width, (long long)height, dataBytes));
}

}  // namespace picture_formats

namespace {

// The size is compared first so that memcmp cannot run past a short file. The length is passed in
// because some signatures contain a zero byte, where strlen would stop.
bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length) {
  return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

TGstPictureFormat PictureFormatOfContent(const uint8_t* data, size_t size) {
  if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return TGstPictureFormat::Png;
  if (StartsWith(data, size, "\xff\xd8\xff", 3)) return TGstPictureFormat::Jpeg;
  if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6))
    return TGstPictureFormat::Gif;
  // II marks little-endian and MM big-endian files; the number after it is 42 ('*') for classic
  // TIFF and 43 ('+') for BigTIFF.
  if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) ||
      StartsWith(data, size, "II+\0", 4) || StartsWith(data, size, "MM\0+", 4))
    return TGstPictureFormat::Tiff;
  // Two bytes are weak evidence: another file that happens to start with BM fails in DecodeBmp,
  // and LoadPictureFile then tries its extension.
  if (StartsWith(data, size, "BM", 2)) return TGstPictureFormat::Bmp;
  // strchr also finds the terminating zero of its string, so a zero third byte has to be excluded
  // separately.
  if (size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
      (std::strchr(" \t\r\n#", data[2]) != nullptr && data[2] != 0))
    return TGstPictureFormat::Pnm;
  return TGstPictureFormat::Unknown;
}

std::unique_ptr<base::Picture> DecodePicture(TGstPictureFormat format, const uint8_t* data,
                                             size_t size) {
  using namespace picture_formats;
  // Owned from the start, so a decoder that throws halfway leaves no partly filled picture behind.
  auto picture = std::make_unique<base::Picture>();
  switch (format) {
    case TGstPictureFormat::Png: DecodePng(data, size, *picture); break;
    case TGstPictureFormat::Jpeg: DecodeJpeg(data, size, *picture); break;
    case TGstPictureFormat::Gif: DecodeGif(data, size, *picture); break;
    case TGstPictureFormat::Tiff: DecodeTiff(data, size, *picture); break;
    case TGstPictureFormat::Bmp: DecodeBmp(data, size, *picture); break;
    case TGstPictureFormat::Pnm: DecodePnm(data, size, *picture); break;
    case TGstPictureFormat::Unknown: throw EGstImageError("the picture format is not known");
  }
  return picture;
}

}  // namespace flumari
