// What the reader's tests and benchmark share: the texts that the shared scenes' symbols read
// as, a reader set up for one of the three reading modes of the barcode-picture program, and
// the comparison of a scan with what was drawn.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BarcodeScenes.h"
#include "analysis/FlumariBarcodeReader.h"
#include "analysis/FlumariZXing.h"

namespace flumari::test {

// The zxing-cpp library the tests load: our adapter in the programs' lib/ directory, or
// the system's zxing-cpp 3 where no adapter is built (empty).
inline const std::string ZXingLibraryPath = FLUMARI_READER_ZXING_LIBRARY;

// The text a decoder reads from the sample symbol of `format` (check digits included).
std::string ExpectedText(SymbolFormat format);

enum class ReadingMode { Locator, ZXing, LocatorZXing };
const char* ModeName(ReadingMode mode);

// What the barcode-picture program sets for a mode: the locator on or off, the decoder
// given or not, and its number of candidates.
void SetReadingMode(TGstBarcodeReader& reader, TGstZXingDecoder& decoder, ReadingMode mode,
                    int32_t maxCandidates = 32);

// A decoder that hands every call on to another one and remembers what it saw: the size of
// each image, its hints, the results and the time taken. `BeforeDecode` runs first, with the
// call's number (from 1), so that a test can change the world in the middle of a read.
class RelayDecoder : public TGstBarcodeDecoder {
 public:
  struct Call {
    int32_t Width = 0, Height = 0;
    bool Cutout = false;
    bool LinearOnly = false;
    double Ms = 0;
    std::vector<std::string> Reads;  // "format text"
    std::vector<TGstQuad> Mapped;    // their positions mapped back through the image's transform
  };
  explicit RelayDecoder(TGstBarcodeDecoder& inner) : Inner(inner) {}
  void Decode(const TGstLumaImage* image, TGstBarcodeResultList& results,
              TGstBarcodeDecodeHints hints) override;
  std::function<void(int call, const TGstLumaImage& image)> BeforeDecode;
  std::vector<Call> Calls;

 private:
  TGstBarcodeDecoder& Inner;
};

// How a scan's codes compare with the symbols drawn in the scene.
struct ReadTally {
  int Drawn = 0;
  int Correct = 0;  // drawn symbols read with their format and text
  int Wrong = 0;    // codes that match no drawn symbol
  std::vector<std::string> Missed;
  std::vector<std::string> Unexpected;
};
ReadTally TallyCodes(const Scene& scene, const TGstBarcodeImageScan& scan);

// The drawn symbol whose outline holds the code's centre, or null.
const PlacedSymbol* SymbolUnder(const Scene& scene, const TGstQuad& corners);

// For each drawn corner the nearest of `corners`, its larger offset in X or Y; the largest.
int CornerError(const PlacedSymbol& symbol, const TGstQuad& corners);
// Whether the point lies on the drawn symbol grown by `margin` pixels on every side.
bool OnSymbol(const PlacedSymbol& symbol, TGstPoint point, double margin);

}  // namespace flumari::test
