// The exported C functions. Cut-down builds for tests leave out single functions through
// FLUMARI_ZXING_WITHOUT_SET_FORMATS, FLUMARI_ZXING_WITHOUT_FORMATS_LIST and
// FLUMARI_ZXING_WITHOUT_VERSION, so that a library that looks like an older zxing-cpp exists.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "Boundary.h"
#include "Formats.h"
#include "Reader.h"
#include "ZXingC.h"

// Unmangled C names with default visibility, so the symbols stay reachable when the library is
// built with hidden visibility.
#define ZXING_EXPORT extern "C" __attribute__((visibility("default")))

using namespace flumari::zxing_adapter;

namespace {

// The longest text, such as "0x00000001", takes 10 characters and the terminating zero, which fits
// the 16 bytes.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// The 1.4 pixel layout of a C format, with its default pixel distance.
ZXing::ImageFormat OldImageFormat(ZXing_ImageFormat format, int& pixStride) {
  // Alpha is dropped, not blended: LumA is read as Lum with a step of 2, which jumps over each
  // alpha byte, and the four-byte formats map to layouts that ignore their X byte. An unknown
  // value throws, so this must run inside Guarded.
  switch (format) {
    case ZXing_ImageFormat_Lum: pixStride = 1; return ZXing::ImageFormat::Lum;
    case ZXing_ImageFormat_LumA: pixStride = 2; return ZXing::ImageFormat::Lum;
    case ZXing_ImageFormat_RGB: pixStride = 3; return ZXing::ImageFormat::RGB;
    case ZXing_ImageFormat_BGR: pixStride = 3; return ZXing::ImageFormat::BGR;
    case ZXing_ImageFormat_RGBA: pixStride = 4; return ZXing::ImageFormat::RGBX;
    case ZXing_ImageFormat_ARGB: pixStride = 4; return ZXing::ImageFormat::XRGB;
    case ZXing_ImageFormat_BGRA: pixStride = 4; return ZXing::ImageFormat::BGRX;
    case ZXing_ImageFormat_ABGR: pixStride = 4; return ZXing::ImageFormat::XBGR;
    default: throw std::invalid_argument("unknown image format " + Hex(uint32_t(format)));
  }
}

// The array comes from malloc because the C caller releases it with ZXing_free. `count` may be
// NULL and is written only on success, which is why the callers set it to 0 first.
ZXing_BarcodeFormat* CopyFormats(const std::vector<ZXing_BarcodeFormat>& formats, int* count) {
  // Never a zero-byte request, so an empty list is not mistaken for a failure.
  auto* array = static_cast<ZXing_BarcodeFormat*>(
      std::malloc((formats.size() + 1) * sizeof(ZXing_BarcodeFormat)));
  if (array == nullptr) throw std::bad_alloc();
  for (size_t i = 0; i < formats.size(); ++i) array[i] = formats[i];
  if (count != nullptr) *count = int(formats.size());
  return array;
}

// Throws instead of returning a flag, so it belongs inside a Guarded body, where the text, for
// example "image view is NULL", becomes the last error.
void RequireArgument(const void* pointer, const char* what) {
  if (pointer == nullptr) throw std::invalid_argument(std::string(what) + " is NULL");
}

}  // namespace

// The view refers to the caller's pixels without copying them, so `data` must outlive the view. A
// stride of 0 means packed.
ZXING_EXPORT ZXing_ImageView* ZXing_ImageView_new(const uint8_t* data, int width, int height,
                                                  ZXing_ImageFormat format, int rowStride,
                                                  int pixStride) {
  return Guarded<ZXing_ImageView*>(nullptr, [&] {
    RequireArgument(data, "image data");
    if (width <= 0 || height <= 0)
      throw std::invalid_argument("image size " + std::to_string(width) + " x " +
                                  std::to_string(height) + " is not positive");
    int packedStride = 0;
    const ZXing::ImageFormat old = OldImageFormat(format, packedStride);
    // The pixel step has to be settled first because the default row step is built from it: RGB at
    // width 640 gives a pixel step of 3 and then a row step of 1920.
    if (pixStride == 0) pixStride = packedStride;
    if (rowStride == 0) rowStride = width * pixStride;
    return new ZXing_ImageView{ZXing::ImageView(data, width, height, old, rowStride, pixStride)};
  });
}

// Frees the view only; the pixels stay with the caller. NULL is fine, as delete ignores it.
ZXING_EXPORT void ZXing_ImageView_delete(ZXing_ImageView* iv) { delete iv; }

ZXING_EXPORT ZXing_ReaderOptions* ZXing_ReaderOptions_new(void) {
  return Guarded<ZXing_ReaderOptions*>(nullptr, [] { return new ZXing_ReaderOptions(); });
}

ZXING_EXPORT void ZXing_ReaderOptions_delete(ZXing_ReaderOptions* opts) { delete opts; }

// This setter and the three after it ignore NULL options without an error and leave the last error
// as it was; setFormats reports NULL instead.
ZXING_EXPORT void ZXing_ReaderOptions_setTryHarder(ZXing_ReaderOptions* opts, bool tryHarder) {
  if (opts != nullptr) opts->TryHarder = tryHarder;
}

ZXING_EXPORT void ZXing_ReaderOptions_setTryRotate(ZXing_ReaderOptions* opts, bool tryRotate) {
  if (opts != nullptr) opts->TryRotate = tryRotate;
}

ZXING_EXPORT void ZXing_ReaderOptions_setTryInvert(ZXing_ReaderOptions* opts, bool tryInvert) {
  if (opts != nullptr) opts->TryInvert = tryInvert;
}

ZXING_EXPORT void ZXing_ReaderOptions_setTryDownscale(ZXing_ReaderOptions* opts, bool tryDownscale) {
  if (opts != nullptr) opts->TryDownscale = tryDownscale;
}

#ifndef FLUMARI_ZXING_WITHOUT_SET_FORMATS
// Replaces the earlier list rather than adding to it. With no return value, a failure shows only
// in the last error. A count of 0 or less stores an empty list, which the read takes as every
// format, and then `formats` may be NULL.
ZXING_EXPORT void ZXing_ReaderOptions_setFormats(ZXing_ReaderOptions* opts,
                                                 const ZXing_BarcodeFormat* formats, int count) {
  GuardedVoid([&] {
    RequireArgument(opts, "reader options");
    if (count > 0) RequireArgument(formats, "format list");
    opts->Formats.assign(formats, formats + std::max(count, 0));
  });
}
#endif

// The caller owns the result and frees it with ZXing_Barcodes_delete. NULL means the read failed;
// an empty list means nothing was found. A non-NULL result can still come with a last error, so
// check both.
ZXING_EXPORT ZXing_Barcodes* ZXing_ReadBarcodes(const ZXing_ImageView* iv,
                                                const ZXing_ReaderOptions* opts) {
  return Guarded<ZXing_Barcodes*>(nullptr, [&] {
    RequireArgument(iv, "image view");
    // NULL options stand for the defaults, with every try flag on and all formats wanted.
    const ZXing_ReaderOptions defaults;
    auto* barcodes = new ZXing_Barcodes();
    std::string failure;
    try {
      barcodes->Items = ReadCodes(iv->View, opts != nullptr ? *opts : defaults, failure);
    } catch (...) {
      // Nothing else owns the list yet, so it is freed here before Guarded turns the exception
      // into NULL.
      delete barcodes;
      throw;
    }
    // What was read is answered; the last error tells the caller that the read is partial.
    if (!failure.empty()) SetLastError(failure);
    return barcodes;
  });
}

// Also ends the life of every barcode pointer that ZXing_Barcodes_at gave out for this list.
ZXING_EXPORT void ZXing_Barcodes_delete(ZXing_Barcodes* barcodes) { delete barcodes; }

ZXING_EXPORT int ZXing_Barcodes_size(const ZXing_Barcodes* barcodes) {
  return barcodes != nullptr ? int(std::min<size_t>(barcodes->Items.size(), INT_MAX)) : 0;
}

// The pointer is borrowed from the list and must not be freed by itself. An index outside 0 to
// size - 1 answers NULL without setting an error.
ZXING_EXPORT const ZXing_Barcode* ZXing_Barcodes_at(const ZXing_Barcodes* barcodes, int i) {
  if (barcodes == nullptr || i < 0 || size_t(i) >= barcodes->Items.size()) return nullptr;
  return &barcodes->Items[size_t(i)];
}

// An empty text answers an empty string, not NULL; NULL means a missing barcode or no memory. The
// copy is independent of the barcode and goes to ZXing_free.
ZXING_EXPORT char* ZXing_Barcode_text(const ZXing_Barcode* barcode) {
  return Guarded<char*>(nullptr, [&] {
    RequireArgument(barcode, "barcode");
    return CopyToC(barcode->Text);
  });
}

ZXING_EXPORT ZXing_BarcodeFormat ZXing_Barcode_format(const ZXing_Barcode* barcode) {
  return barcode != nullptr ? barcode->Format : ZXing_BarcodeFormat_None;
}

ZXING_EXPORT ZXing_Position ZXing_Barcode_position(const ZXing_Barcode* barcode) {
  return barcode != nullptr ? barcode->Position : ZXing_Position{};
}

ZXING_EXPORT char* ZXing_BarcodeFormatToString(ZXing_BarcodeFormat format) {
  return Guarded<char*>(nullptr, [&] { return CopyToC(FormatName(format)); });
}

// The count is cleared before Guarded runs, so a failed parse leaves 0 there. A text without names
// answers a non-NULL array with count 0, while an unknown name answers NULL.
ZXING_EXPORT ZXing_BarcodeFormat* ZXing_BarcodeFormatsFromString(const char* str, int* count) {
  if (count != nullptr) *count = 0;
  return Guarded<ZXing_BarcodeFormat*>(nullptr, [&] {
    RequireArgument(str, "format text");
    return CopyFormats(ParseFormats(str), count);
  });
}

#ifndef FLUMARI_ZXING_WITHOUT_FORMATS_LIST
// An unknown filter is no failure: it gives a non-NULL array with count 0.
ZXING_EXPORT ZXing_BarcodeFormat* ZXing_BarcodeFormatsList(ZXing_BarcodeFormat filter, int* count) {
  if (count != nullptr) *count = 0;
  return Guarded<ZXing_BarcodeFormat*>(nullptr,
                                       [&] { return CopyFormats(ExpandFormats(filter), count); });
}
#endif

// Does not use Guarded, which would clear the message before it could be read. Reading takes the
// message away, so a second call answers NULL until something fails again, and only failures on
// the calling thread are seen.
ZXING_EXPORT char* ZXing_LastErrorMsg(void) {
  try {
    const std::string message = TakeLastError();
    return message.empty() ? nullptr : CopyToC(message);
  } catch (...) {
    return nullptr;
  }
}

// For the strings and format arrays made with malloc; objects made with new go to their own
// _delete functions.
ZXING_EXPORT void ZXing_free(void* ptr) { std::free(ptr); }

#ifndef FLUMARI_ZXING_WITHOUT_VERSION
ZXING_EXPORT const char* ZXing_Version(void) {
#ifdef FLUMARI_ZXING_VERSION_TEXT
  return FLUMARI_ZXING_VERSION_TEXT;
#else
  // A literal with static storage: it must not be passed to ZXing_free.
  return "3.0.0";
#endif
}
#endif
