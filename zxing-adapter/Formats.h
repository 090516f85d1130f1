// Barcode format values and names as zxing-cpp 3 has them, and their zxing-cpp 1.4 twins.
#pragma once

#include <string>
#include <vector>

#include <ZXing/BarcodeFormat.h>

#include "ZXingC.h"

namespace flumari::zxing_adapter {

struct FormatInfo {
  ZXing_BarcodeFormat Value;
  const char* Name;         // as zxing-cpp 3 writes it
  ZXing::BarcodeFormat Old; // None: 1.4 cannot read it
  bool Linear;
};

const std::vector<FormatInfo>& Formats();
const FormatInfo* FindFormat(ZXing_BarcodeFormat value);
const FormatInfo* FindFormat(ZXing::BarcodeFormat old);

// The name of a single format or group; "Unknown" for a value it does not know.
std::string FormatName(ZXing_BarcodeFormat value);
// Raises std::invalid_argument naming the first unknown name.
std::vector<ZXing_BarcodeFormat> ParseFormats(const std::string& text);
// The single formats that `filter` takes in (None: every one); unknown values give none.
std::vector<ZXing_BarcodeFormat> ExpandFormats(ZXing_BarcodeFormat filter);

}  // namespace flumari::zxing_adapter
