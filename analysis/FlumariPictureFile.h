// Still picture files for the analysis side: PNG, JPEG, BMP, GIF, TIFF and PNM (PBM, PGM, PPM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "analysis/FlumariLumaImage.h"
#include "base/Picture.h"
#include "engine/FlumariVideoFrame.h"

namespace flumari {

class TGstBarcodeReader;
class TGstBarcodeImageScan;

// A picture's size is checked against this from its header, before any pixel is decoded,
// so that a small hostile file cannot make us allocate more than 512 MB of pixels.
inline constexpr int64_t MaxPicturePixels = int64_t(1) << 27;
// Files are read whole into memory; larger ones are refused before reading.
inline constexpr int64_t MaxPictureFileBytes = int64_t(1) << 30;

enum class TGstPictureFormat { Unknown, Png, Jpeg, Bmp, Gif, Tiff, Pnm };

// Errors are EGstImageError "The picture "<file>" cannot be read: <reason>".
std::unique_ptr<base::Picture> LoadPictureFile(const std::string& fileName);
std::unique_ptr<TGstLumaImage> LoadLumaImageFile(const std::string& fileName);
std::unique_ptr<TGstVideoFrame> LoadVideoFrameFile(const std::string& fileName);
// The reader's read of a picture file; a null reader raises before the file is touched.
std::unique_ptr<TGstBarcodeImageScan> ReadBarcodesFromFile(TGstBarcodeReader* reader,
                                                           const std::string& fileName);

// The format recognised from the first bytes of a file, or from a file name's extension.
TGstPictureFormat PictureFormatOfContent(const uint8_t* data, size_t size);
TGstPictureFormat PictureFormatOfExtension(const std::string& fileName);
// Decodes a whole file held in memory; raises EGstImageError with the reason.
std::unique_ptr<base::Picture> DecodePicture(TGstPictureFormat format, const uint8_t* data,
                                             size_t size);

}  // namespace flumari
