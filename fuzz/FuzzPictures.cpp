// libFuzzer target: the picture readers on pictures held in memory. Content that names no
// format goes to the reader its first byte picks, so that every reader also meets what is
// not its own. A file under 1 KiB may never give more than 16 MiB of picture.
#include <cstddef>
#include <cstdint>

#include "analysis/FlumariPictureFile.h"
#include "analysis/FlumariPictureFileFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace flumari;
  static constexpr TGstPictureFormat readers[] = {TGstPictureFormat::Png, TGstPictureFormat::Jpeg,
                                                  TGstPictureFormat::Gif, TGstPictureFormat::Tiff,
                                                  TGstPictureFormat::Bmp, TGstPictureFormat::Pnm};
  TGstPictureFormat format = PictureFormatOfContent(data, size);
  if (format == TGstPictureFormat::Unknown && size > 0) format = readers[data[0] % 6];
  try {
    const auto picture = DecodePicture(format, data, size);
    const int64_t pixels = int64_t(picture->Width()) * picture->Height();
    if (pixels <= 0 || pixels > MaxPicturePixels) __builtin_trap();
    if (size < 1024 && pixels > picture_formats::PackedPicturePixels) __builtin_trap();
  } catch (const EGstImageError&) {
  }
  return 0;
}
