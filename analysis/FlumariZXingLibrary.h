// zxing-cpp found, opened and bound at run time: the package never links it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "base/FlumariError.h"
#include "zxing-adapter/ZXingC.h"

namespace flumari {

FLUMARI_DECLARE_ERROR(EGstZXingError, EGstError);

// The process-wide library object. It lives from the unit's start-up reference until the
// last decoder has released it; freeing it never closes the library.
class TGstZXingLibrary {
 public:
  std::mutex Lock;           // held by LoadZXing and IsZXingLoaded
  void* Handle = nullptr;    // null while not loaded
  std::string Path;          // the file name as it was opened

  int RefCount() const { return References.load(); }

 private:
  friend TGstZXingLibrary* ZXingLibrary();
  friend void AcquireZXingLibrary();
  friend void ReleaseZXingLibrary();
  std::atomic<int> References{1};
};

TGstZXingLibrary* ZXingLibrary();
void AcquireZXingLibrary();
void ReleaseZXingLibrary();

bool IsZXingLoaded();
// Opens and binds zxing-cpp once per process: a file, a directory holding it, or with an
// empty path the program's directory, its "lib/" and then the system loader's search.
void LoadZXing(const std::string& path);
// The absolute directory of the running program, with a trailing '/'.
std::string ZXingProgramDirectory();

// The bound C functions, valid once IsZXingLoaded answered true.
namespace zxingc {
#define FLUMARI_ZXING_FUNCTION(name) inline decltype(&::name) name = nullptr
FLUMARI_ZXING_FUNCTION(ZXing_ImageView_new);
FLUMARI_ZXING_FUNCTION(ZXing_ImageView_delete);
FLUMARI_ZXING_FUNCTION(ZXing_ReaderOptions_new);
FLUMARI_ZXING_FUNCTION(ZXing_ReaderOptions_delete);
FLUMARI_ZXING_FUNCTION(ZXing_ReaderOptions_setTryHarder);
FLUMARI_ZXING_FUNCTION(ZXing_ReaderOptions_setTryRotate);
FLUMARI_ZXING_FUNCTION(ZXing_ReaderOptions_setTryInvert);
FLUMARI_ZXING_FUNCTION(ZXing_ReaderOptions_setTryDownscale);
FLUMARI_ZXING_FUNCTION(ZXing_ReaderOptions_setFormats);
FLUMARI_ZXING_FUNCTION(ZXing_ReadBarcodes);
FLUMARI_ZXING_FUNCTION(ZXing_Barcodes_size);
FLUMARI_ZXING_FUNCTION(ZXing_Barcodes_at);
FLUMARI_ZXING_FUNCTION(ZXing_Barcodes_delete);
FLUMARI_ZXING_FUNCTION(ZXing_Barcode_text);
FLUMARI_ZXING_FUNCTION(ZXing_Barcode_format);
FLUMARI_ZXING_FUNCTION(ZXing_BarcodeFormatToString);
FLUMARI_ZXING_FUNCTION(ZXing_BarcodeFormatsFromString);
FLUMARI_ZXING_FUNCTION(ZXing_Barcode_position);
FLUMARI_ZXING_FUNCTION(ZXing_LastErrorMsg);
FLUMARI_ZXING_FUNCTION(ZXing_free);
#undef FLUMARI_ZXING_FUNCTION
}  // namespace zxingc

// The UTF-8 text of a C string (null: empty).
std::string ZXingString(const char* text);
// zxing-cpp's last error message of this thread (none: empty), released after copying.
std::string ZXingLastError();

}  // namespace flumari
