/*
 * Supplies the expected side of the reader tests and measures scans against it. A test picks a
 * mode, may put the relay between reader and decoder to record each call, and then compares the
 * scan with the drawn scene by text or by geometry. The comparisons keep no state; the relay's
 * list of calls grows until its owner clears it.
 */
#include "ReaderScenes.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "base/Tick.h"

namespace flumari::test {

std::string ExpectedText(SymbolFormat format) {
  switch (format) {
    case SymbolFormat::EAN13: return "5901234123457";
    case SymbolFormat::EAN8: return "96385074";
    case SymbolFormat::UPCA: return "036000291452";
    case SymbolFormat::Code128: return "FLUMARI-128";
    case SymbolFormat::Code39: return "FLUMARI39";
    case SymbolFormat::ITF: return "12345678901231";
    case SymbolFormat::Codabar: return "40156";  // start and stop characters are not returned
    case SymbolFormat::QRCode: return "https://flumari.example/qr";
    case SymbolFormat::DataMatrix: return "Flumari DataMatrix 01";
    case SymbolFormat::Aztec: return "Flumari Aztec";
    case SymbolFormat::PDF417: return "Flumari PDF417 test";
  }
  throw std::invalid_argument("unknown symbol format");
}

void RelayDecoder::Decode(const TGstLumaImage* image, TGstBarcodeResultList& results,
                          TGstBarcodeDecodeHints hints) {
  // The hook runs before the call is recorded and outside the timed span, so it sees only earlier
  // calls in `Calls` and can still change the inner decoder's settings for this one.
  if (BeforeDecode) BeforeDecode(int(Calls.size()) + 1, *image);
  Call call;
  call.Width = image->Width;
  call.Height = image->Height;
  call.Cutout = hints.Contains(gdhCutout);
  call.LinearOnly = hints.Contains(gdhLinearCodes);
  // `results` may already hold codes from earlier calls; only those appended from here on belong
  // to this one.
  const size_t first = results.size();
  const uint64_t start = base::MonotonicNs();
  Inner.Decode(image, results, hints);
  call.Ms = double(base::MonotonicNs() - start) / 1e6;
  for (size_t i = first; i < results.size(); ++i) {
    call.Reads.push_back(results[i]->Format + " " + results[i]->Text);
    TGstQuad q;
    for (size_t k = 0; k < 4; ++k) q[k] = image->ToSource(results[i]->Position[k].X, results[i]->Position[k].Y);
    call.Mapped.push_back(q);
  }
  Calls.push_back(std::move(call));
}

const char* ModeName(ReadingMode mode) {
  switch (mode) {
    case ReadingMode::Locator: return "Locator";
    case ReadingMode::ZXing: return "zxing-cpp";
    case ReadingMode::LocatorZXing: return "Locator + zxing-cpp";
  }
  return "?";
}

void SetReadingMode(TGstBarcodeReader& reader, TGstZXingDecoder& decoder, ReadingMode mode,
                    int32_t maxCandidates) {
  reader.Locator()->SetMaxCandidates(maxCandidates);
  reader.Locator()->SetEnabled(mode != ReadingMode::ZXing);
  // This replaces any decoder set before, so a test that uses a relay sets it after this call.
  reader.SetDecoder(mode == ReadingMode::Locator ? nullptr : &decoder);
}

const PlacedSymbol* SymbolUnder(const Scene& scene, const TGstQuad& corners) {
  const TGstPoint c = QuadCenter(corners);
  // Where outlines overlap, the symbol drawn first wins. The pointer refers into `scene`.
  for (const PlacedSymbol& s : scene.Symbols)
    if (PointInQuad(s.Corners, c)) return &s;
  return nullptr;
}

int CornerError(const PlacedSymbol& symbol, const TGstQuad& corners) {
  int worst = 0;
  for (const TGstPoint& drawn : symbol.Corners) {
    int nearest = std::numeric_limits<int>::max();
    // Corner order does not matter: a drawn (10,10) whose nearest corner is (12,9) gives max(2,1)
    // = 2.
    for (const TGstPoint& p : corners)
      nearest = std::min(nearest, std::max(std::abs(p.X - drawn.X), std::abs(p.Y - drawn.Y)));
    worst = std::max(worst, nearest);
  }
  return worst;
}

bool OnSymbol(const PlacedSymbol& symbol, TGstPoint point, double margin) {
  const double dx = point.X - symbol.CenterX, dy = point.Y - symbol.CenterY;
  // Turns the offset from the centre back by the symbol's angle, so that u runs along its width
  // and v along its height. At angle 0, with width 100 and margin 2, |u| may reach 52.
  const double u = dx * std::cos(symbol.Angle) + dy * std::sin(symbol.Angle);
  const double v = dy * std::cos(symbol.Angle) - dx * std::sin(symbol.Angle);
  return std::fabs(u) <= symbol.Width / 2 + margin && std::fabs(v) <= symbol.Height / 2 + margin;
}

ReadTally TallyCodes(const Scene& scene, const TGstBarcodeImageScan& scan) {
  ReadTally tally;
  tally.Drawn = int(scene.Symbols.size());
  std::vector<bool> read(scene.Symbols.size(), false);
  for (const auto& code : scan.Codes) {
    bool matched = false;
    for (size_t i = 0; i < scene.Symbols.size(); ++i) {
      const SymbolFormat f = scene.Symbols[i].Format;
      // Each drawn symbol is matched at most once, so a code reported twice for one symbol counts
      // as wrong the second time. SameCode also takes a UPC-A read as EAN-13 with a leading 0.
      if (!read[i] && SameCode(FormatName(f), ExpectedText(f), code->Format, code->Text)) {
        read[i] = matched = true;
        break;
      }
    }
    if (!matched) {
      ++tally.Wrong;
      tally.Unexpected.push_back(code->Format + " " + code->Text);
    }
  }
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i]) {
      ++tally.Correct;
    } else {
      tally.Missed.push_back(std::string(FormatName(scene.Symbols[i].Format)) + " at " +
                             std::to_string(scene.Symbols[i].Angle) + " rad");
    }
  }
  return tally;
}

}  // namespace flumari::test
