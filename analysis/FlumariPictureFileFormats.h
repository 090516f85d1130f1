// The decoders behind the picture files, one per format, all reading a file held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Picture.h"

namespace flumari::picture_formats {

// Raises EGstImageError for a negative size or one above MaxPicturePixels.
void CheckPictureSize(int64_t width, int64_t height);

void DecodePng(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeJpeg(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeGif(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeTiff(const uint8_t* data, size_t size, base::Picture& picture);
void DecodeBmp(const uint8_t* data, size_t size, base::Picture& picture);
void DecodePnm(const uint8_t* data, size_t size, base::Picture& picture);

}  // namespace flumari::picture_formats
