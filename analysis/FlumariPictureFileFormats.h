// The decoders behind the picture files, one per format, all reading a file held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Picture.h"

namespace flumari::picture_formats {

// Raises EGstImageError for a negative size, a zero one ("the picture is empty": refused before
// any row loop, which a height of 2^31 would otherwise keep busy for seconds) or one above
// MaxPicturePixels.
void CheckPictureSize(int64_t width, int64_t height);
// Raises EGstImageError when a picture claims more pixels than `dataBytes` bytes of a format
// that packs at most `pixelsPerByte` pixels into a byte can describe, so that a tiny file
// cannot make us allocate a huge picture. Up to SmallPicturePixels always pass; up to
// PackedPicturePixels (16 MB of picture) pass as the format packs them; beyond that no file
// may pack more than DensestPixelsPerByte, which only blank pages exceed (a blank 4000 x 4000
// fax page fits in 674 bytes), so that no file under 1 KiB costs more than 16 MB.
void CheckPictureData(int64_t width, int64_t height, size_t dataBytes, int64_t pixelsPerByte);
inline constexpr int64_t SmallPicturePixels = int64_t(1) << 20;
inline constexpr int64_t PackedPicturePixels = 2000 * 2000;
inline constexpr int64_t DensestPixelsPerByte = 4096;

void DecodePng(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeJpeg(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeGif(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeTiff(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeBmp(const uint8_t* data, size_t size, base::Picture& picture);
void DecodePnm(const uint8_t* data, size_t size, base::Picture& picture);

}  // namespace flumari::picture_formats
