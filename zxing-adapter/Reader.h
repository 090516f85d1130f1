// The objects behind the C interface's opaque types, and the read itself.
#pragma once

#include <string>
#include <vector>

#ifndef ZX_USE_UTF8
#define ZX_USE_UTF8
#endif
#include <ZXing/ImageView.h>

#include "ZXingC.h"

struct ZXing_ImageView {
  ZXing::ImageView View;
};

struct ZXing_ReaderOptions {
  bool TryHarder = true;
  bool TryRotate = true;
  bool TryInvert = true;
  bool TryDownscale = true;
  std::vector<ZXing_BarcodeFormat> Formats;  // empty: every format
};

struct ZXing_Barcode {
  ZXing_BarcodeFormat Format = ZXing_BarcodeFormat_None;
  std::string Text;
  ZXing_Position Position{};
};

struct ZXing_Barcodes {
  std::vector<ZXing_Barcode> Items;
};

namespace flumari::zxing_adapter {

// Every code of the picture that the options ask for, each symbol once. When a pass could
// not be read (its worker died or hung, or linear codes without a worker) the answer holds
// the codes of the passes that were read, and `failure` says what went wrong.
std::vector<ZXing_Barcode> ReadCodes(const ZXing::ImageView& view, const ZXing_ReaderOptions& options,
                                     std::string& failure);

}  // namespace flumari::zxing_adapter
