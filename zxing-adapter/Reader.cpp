#include "Reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "Formats.h"
#include "PassRead.h"
#include "Workers.h"

namespace flumari::zxing_adapter {

namespace {

using ZXing::BarcodeFormat;
using ZXing::BarcodeFormats;

// The 1.4 formats that the options ask for; an empty result means nothing 1.4 can read.
uint32_t WantedFormats(const ZXing_ReaderOptions& options) {
  std::vector<ZXing_BarcodeFormat> singles;
  if (options.Formats.empty()) singles = ExpandFormats(ZXing_BarcodeFormat_All);
  for (ZXing_BarcodeFormat value : options.Formats)
    for (ZXing_BarcodeFormat single : ExpandFormats(value)) singles.push_back(single);
  uint32_t wanted = 0;
  for (ZXing_BarcodeFormat single : singles)
    if (const FormatInfo* f = FindFormat(single); f != nullptr && f->Old != BarcodeFormat::None)
      wanted |= uint32_t(f->Old);
  return wanted;
}

double LongestSide(const ZXing_Position& p) {
  const ZXing_PointI corners[4] = {p.topLeft, p.topRight, p.bottomRight, p.bottomLeft};
  double longest = 0;
  for (int i = 0; i < 4; ++i) {
    const ZXing_PointI& a = corners[i];
    const ZXing_PointI& b = corners[(i + 1) % 4];
    longest = std::max(longest, std::hypot(double(b.x) - a.x, double(b.y) - a.y));
  }
  return longest;
}

void Centre(const ZXing_Position& p, double& x, double& y) {
  x = (double(p.topLeft.x) + p.topRight.x + p.bottomRight.x + p.bottomLeft.x) / 4.0;
  y = (double(p.topLeft.y) + p.topRight.y + p.bottomRight.y + p.bottomLeft.y) / 4.0;
}

// One symbol read in two passes: same format and text, centres closer than half its size.
bool SameSymbol(const ZXing_Barcode& a, const ZXing_Barcode& b) {
  if (a.Format != b.Format || a.Text != b.Text) return false;
  double ax, ay, bx, by;
  Centre(a.Position, ax, ay);
  Centre(b.Position, bx, by);
  const double reach = std::max(4.0, 0.5 * std::max(LongestSide(a.Position), LongestSide(b.Position)));
  return std::hypot(ax - bx, ay - by) <= reach;
}

// Without a worker only matrix codes are read here: 1.4 compares two results of a matrix
// code by their positions alone and never reaches the assertion that linear results meet
// (it fires on photographs of DataBar Expanded codes even when a single linear code is
// read). Linear codes are left unread and `failure` says why.
std::vector<FoundCode> ReadWithoutWorker(ReadRequest& request, const std::string& why, std::string& failure) {
  const uint32_t linear = request.Formats & uint32_t(BarcodeFormat::LinearCodes);
  if (linear != 0) failure = why + "; linear codes are not read without it";
  request.Formats &= ~linear;
  return request.Formats != 0 ? ReadHere(request) : std::vector<FoundCode>();
}

void Append(const std::vector<FoundCode>& found, std::vector<ZXing_Barcode>& codes) {
  for (const FoundCode& c : found) {
    const FormatInfo* format = FindFormat(BarcodeFormat(c.Format));
    if (format == nullptr) continue;
    ZXing_Barcode code;
    code.Format = format->Value;
    code.Text = c.Text;
    code.Position = c.Position;
    if (std::none_of(codes.begin(), codes.end(), [&code](const ZXing_Barcode& k) { return SameSymbol(k, code); }))
      codes.push_back(std::move(code));
  }
}

// The pass runs in a worker process. A worker that died is replaced and asked again more
// carefully: without try-harder, which trips 1.4's assertion far less often, then for a
// single linear code. A worker that hung is not asked again. Once a worker has died on a
// request this process never reads it itself (1.4 aborts here just as it did there): the
// pass ends with nothing and `failure` says why.
std::vector<FoundCode> ReadPass(ReadRequest& request, std::string& failure) {
  std::vector<FoundCode> found;
  std::string error;
  WorkerOutcome outcome = ReadInWorker(request, found, error);
  const bool died = outcome == WorkerOutcome::Died;
  if (outcome == WorkerOutcome::Died && request.TryHarder) {
    request.TryHarder = false;
    outcome = ReadInWorker(request, found, error);
  }
  if (outcome == WorkerOutcome::Died) {
    request.SingleLinear = true;
    outcome = ReadInWorker(request, found, error);
  }
  if (outcome == WorkerOutcome::Missing && !died) return ReadWithoutWorker(request, error, failure);
  if (outcome != WorkerOutcome::Answered) {
    failure = error;
    return {};
  }
  if (!error.empty()) throw std::runtime_error(error);
  return found;
}

uint8_t LumAt(const ZXing::ImageView& view, int x, int y) {
  const uint8_t* p = view.data(x, y);
  if (view.format() == ZXing::ImageFormat::Lum) return p[0];
  return ZXing::RGBToLum(p[ZXing::RedIndex(view.format())], p[ZXing::GreenIndex(view.format())],
                         p[ZXing::BlueIndex(view.format())]);
}

bool PackedGrey(const ZXing::ImageView& view) {
  return view.format() == ZXing::ImageFormat::Lum && view.pixStride() == 1;
}

// The picture as packed grey, inverted for the pass that reads light codes on dark ground.
std::vector<uint8_t> Grey(const ZXing::ImageView& view, bool inverted) {
  const size_t width = size_t(view.width());
  std::vector<uint8_t> grey(width * size_t(view.height()));
  // Grey rows, what the package's decoder always hands over, are copied as they are.
  const bool packedGrey = PackedGrey(view);
  for (int y = 0; y < view.height(); ++y) {
    uint8_t* row = grey.data() + size_t(y) * width;
    if (packedGrey)
      std::memcpy(row, view.data(0, y), width);
    else
      for (int x = 0; x < view.width(); ++x) row[x] = LumAt(view, x, y);
    if (inverted)
      for (size_t x = 0; x < width; ++x) row[x] = uint8_t(255 - row[x]);
  }
  return grey;
}

}  // namespace

std::vector<ZXing_Barcode> ReadCodes(const ZXing::ImageView& view, const ZXing_ReaderOptions& options,
                                     std::string& failure) {
  std::vector<ZXing_Barcode> codes;
  const uint32_t wanted = WantedFormats(options);
  if (wanted == 0) return codes;
  // 1.4 cannot invert by itself: a second pass reads light codes on dark ground.
  for (bool inverted : {false, true}) {
    if (inverted && !options.TryInvert) break;
    ReadRequest request;
    request.Width = view.width();
    request.Height = view.height();
    request.Formats = wanted;
    request.TryHarder = options.TryHarder;
    request.TryRotate = options.TryRotate;
    request.TryDownscale = options.TryDownscale;
    // Packed grey rows, what the package's decoder hands over, go to the worker as they are.
    if (!inverted && PackedGrey(view) && view.rowStride() == view.width())
      request.Rows = view.data(0, 0);
    else
      request.Pixels = Grey(view, inverted);
    Append(ReadPass(request, failure), codes);
    if (!failure.empty()) break;  // a worker that failed on one pass would likely fail on the next
  }
  return codes;
}

}  // namespace flumari::zxing_adapter
