/* The C interface of zxing-cpp 3: opaque objects, reader options, reading, results and
 * format names. The adapter library implements it over zxing-cpp 1.4's C++ library; the
 * package's decoder binds the same functions by name from whichever library it opens. */
#ifndef FLUMARI_ZXING_C_H
#define FLUMARI_ZXING_C_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZXing_ImageView ZXing_ImageView;
typedef struct ZXing_ReaderOptions ZXing_ReaderOptions;
typedef struct ZXing_Barcode ZXing_Barcode;
typedef struct ZXing_Barcodes ZXing_Barcodes;

typedef enum {
  ZXing_ImageFormat_None = 0,
  ZXing_ImageFormat_Lum = 0x01000000,
  ZXing_ImageFormat_LumA = 0x02000000,
  ZXing_ImageFormat_RGB = 0x03000102,
  ZXing_ImageFormat_BGR = 0x03020100,
  ZXing_ImageFormat_RGBA = 0x04000102,
  ZXing_ImageFormat_ARGB = 0x04010203,
  ZXing_ImageFormat_BGRA = 0x04020100,
  ZXing_ImageFormat_ABGR = 0x04030201,
} ZXing_ImageFormat;

/* A symbology (low byte) and its variant (second byte), as zxing-cpp 3 numbers them ("QR Code"
 * is 0x2051); ' ' is the symbology as a whole. */
#define ZXING_FORMAT_ID(symbology, variant) ((symbology) | ((variant) << 8))

typedef enum {
  ZXing_BarcodeFormat_None = 0,
  ZXing_BarcodeFormat_All = ZXING_FORMAT_ID('*', '*'),
  ZXing_BarcodeFormat_AllReadable = ZXING_FORMAT_ID('*', 'r'),
  ZXing_BarcodeFormat_AllLinear = ZXING_FORMAT_ID('*', 'l'),
  ZXing_BarcodeFormat_AllMatrix = ZXING_FORMAT_ID('*', 'm'),
  ZXing_BarcodeFormat_Codabar = ZXING_FORMAT_ID('F', ' '),
  ZXing_BarcodeFormat_Code39 = ZXING_FORMAT_ID('A', ' '),
  ZXing_BarcodeFormat_Code93 = ZXING_FORMAT_ID('G', ' '),
  ZXing_BarcodeFormat_Code128 = ZXING_FORMAT_ID('C', ' '),
  ZXing_BarcodeFormat_ITF = ZXING_FORMAT_ID('I', ' '),
  ZXing_BarcodeFormat_DataBar = ZXING_FORMAT_ID('e', ' '),
  ZXing_BarcodeFormat_DataBarExpanded = ZXING_FORMAT_ID('e', 'e'),
  ZXing_BarcodeFormat_DataBarLimited = ZXING_FORMAT_ID('e', 'l'),
  ZXing_BarcodeFormat_EAN13 = ZXING_FORMAT_ID('E', '1'),
  ZXing_BarcodeFormat_EAN8 = ZXING_FORMAT_ID('E', '8'),
  ZXing_BarcodeFormat_UPCA = ZXING_FORMAT_ID('E', 'a'),
  ZXing_BarcodeFormat_UPCE = ZXING_FORMAT_ID('E', 'e'),
  ZXing_BarcodeFormat_DXFilmEdge = ZXING_FORMAT_ID('X', 'x'),
  ZXing_BarcodeFormat_PDF417 = ZXING_FORMAT_ID('L', ' '),
  ZXing_BarcodeFormat_Aztec = ZXING_FORMAT_ID('z', ' '),
  ZXing_BarcodeFormat_QRCode = ZXING_FORMAT_ID('Q', ' '),
  ZXing_BarcodeFormat_MicroQRCode = ZXING_FORMAT_ID('Q', 'm'),
  ZXing_BarcodeFormat_RMQRCode = ZXING_FORMAT_ID('Q', 'r'),
  ZXing_BarcodeFormat_DataMatrix = ZXING_FORMAT_ID('d', ' '),
  ZXing_BarcodeFormat_MaxiCode = ZXING_FORMAT_ID('U', ' '),
} ZXing_BarcodeFormat;

typedef struct ZXing_PointI {
  int x, y;
} ZXing_PointI;

typedef struct ZXing_Position {
  ZXing_PointI topLeft, topRight, bottomRight, bottomLeft;
} ZXing_Position;

/* Pictures: the pixels are not copied and must outlive the view. A row or pixel distance
 * of 0 means the packed layout. NULL on bad arguments, with the reason in the last error. */
ZXing_ImageView* ZXing_ImageView_new(const uint8_t* data, int width, int height,
                                     ZXing_ImageFormat format, int rowStride, int pixStride);
void ZXing_ImageView_delete(ZXing_ImageView* iv);

ZXing_ReaderOptions* ZXing_ReaderOptions_new(void);
void ZXing_ReaderOptions_delete(ZXing_ReaderOptions* opts);
void ZXing_ReaderOptions_setTryHarder(ZXing_ReaderOptions* opts, bool tryHarder);
void ZXing_ReaderOptions_setTryRotate(ZXing_ReaderOptions* opts, bool tryRotate);
void ZXing_ReaderOptions_setTryInvert(ZXing_ReaderOptions* opts, bool tryInvert);
void ZXing_ReaderOptions_setTryDownscale(ZXing_ReaderOptions* opts, bool tryDownscale);
/* An empty list (count 0) reads every format. */
void ZXing_ReaderOptions_setFormats(ZXing_ReaderOptions* opts, const ZXing_BarcodeFormat* formats,
                                    int count);

/* NULL when the read could not run, with the reason in the last error. */
ZXing_Barcodes* ZXing_ReadBarcodes(const ZXing_ImageView* iv, const ZXing_ReaderOptions* opts);
void ZXing_Barcodes_delete(ZXing_Barcodes* barcodes);
int ZXing_Barcodes_size(const ZXing_Barcodes* barcodes);
const ZXing_Barcode* ZXing_Barcodes_at(const ZXing_Barcodes* barcodes, int i);

/* Texts returned as char* are UTF-8 and belong to the caller, who frees them with ZXing_free. */
char* ZXing_Barcode_text(const ZXing_Barcode* barcode);
ZXing_BarcodeFormat ZXing_Barcode_format(const ZXing_Barcode* barcode);
ZXing_Position ZXing_Barcode_position(const ZXing_Barcode* barcode);

char* ZXing_BarcodeFormatToString(ZXing_BarcodeFormat format);
/* Names split at ',', '|' and blanks, letter case, '-' and '_' ignored; NULL on an unknown
 * name. The array belongs to the caller (ZXing_free). */
ZXing_BarcodeFormat* ZXing_BarcodeFormatsFromString(const char* str, int* count);
/* Every single format that `filter` (None or All: every one) takes in; ZXing_free. */
ZXing_BarcodeFormat* ZXing_BarcodeFormatsList(ZXing_BarcodeFormat filter, int* count);

/* The calling thread's last error, NULL when there is none; ZXing_free. */
char* ZXing_LastErrorMsg(void);
void ZXing_free(void* ptr);
/* A static text; not freed. */
const char* ZXing_Version(void);

#ifdef __cplusplus
}
#endif

#endif
