/*
 * Runs a read request through zxing-cpp in this process, as up to two calls over the same picture,
 * and collects the valid results of both in one list, matrix codes first. Exceptions pass to the
 * caller.
 */
#include "PassRead.h"

#ifndef ZX_USE_UTF8
#define ZX_USE_UTF8
#endif
#include <ZXing/ReadBarcode.h>

namespace flumari::zxing_adapter {

namespace {

using ZXing::BarcodeFormat;
using ZXing::BarcodeFormats;

void Append(const ZXing::Results& results, std::vector<FoundCode>& codes) {
  for (const ZXing::Result& r : results) {
    if (!r.isValid()) continue;
    FoundCode code;
    code.Format = uint32_t(r.format());
    code.Text = r.text();
    const ZXing::Position& p = r.position();
    // The corners are assigned by position, so their order here must match the member order of the
    // target.
    code.Position = {{p.topLeft().x, p.topLeft().y},
                     {p.topRight().x, p.topRight().y},
                     {p.bottomRight().x, p.bottomRight().y},
                     {p.bottomLeft().x, p.bottomLeft().y}};
    codes.push_back(std::move(code));
  }
}

}  // namespace

std::vector<FoundCode> ReadHere(const ReadRequest& request) {
  // The request carries the 1.4 formats as a bit mask. A request for QR Code and EAN-13 is split
  // into one format for each call below.
  const BarcodeFormats wanted(BarcodeFormat(request.Formats));
  const BarcodeFormats matrix = wanted & BarcodeFormat::MatrixCodes;
  const BarcodeFormats linear = wanted & BarcodeFormat::LinearCodes;
  const ZXing::ImageView view(request.Picture(), request.Width, request.Height, ZXing::ImageFormat::Lum);
  std::vector<FoundCode> codes;
  // An empty set in DecodeHints means any format, so an empty half must skip its call.
  if (!matrix.empty()) {
    ZXing::DecodeHints hints;
    hints.setFormats(matrix)
        .setTryHarder(request.TryHarder)
        .setTryRotate(request.TryRotate)
        .setTryDownscale(request.TryDownscale);
    Append(ZXing::ReadBarcodes(view, hints), codes);
  }
  if (!linear.empty()) {
    ZXing::DecodeHints hints;
    hints.setFormats(linear)
        .setTryHarder(request.TryHarder)
        .setTryRotate(request.TryRotate)
        .setTryDownscale(false)
        .setMaxNumberOfSymbols(request.SingleLinear ? 1 : 0xff);
    Append(ZXing::ReadBarcodes(view, hints), codes);
  }
  return codes;
}

}  // namespace flumari::zxing_adapter
