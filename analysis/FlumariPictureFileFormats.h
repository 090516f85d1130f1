// The decoders behind the picture files, one per format, all reading a file held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Picture.h"

namespace flumari::picture_formats {

// Raises EGstImageError for a negative size or one above MaxPicturePixels.
void CheckPictureSize(int64_t width, int64_t height);
// Raises EGstImageError when a picture claims more pixels than `dataBytes` bytes of a format
// that packs at most `pixelsPerByte` pixels into a byte can describe, so that a tiny file
// cannot make us allocate a huge picture. Up to SmallPicturePixels always pass.
void CheckPictureData(int64_t width, int64_t height, size_t dataBytes, int64_t pixelsPerByte);
inline constexpr int64_t SmallPicturePixels = int64_t(1) << 20;

void DecodePng(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeJpeg(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeGif(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeTiff(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeBmp(const uint8_t* data, size_t size, base::Picture& picture);
void DecodePnm(const uint8_t* data, size_t size, base::Picture& picture);

}  // namespace flumari::picture_formats
