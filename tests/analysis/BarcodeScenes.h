// Barcode pictures made at run time for the locator's tests and benchmark: real symbols from
// zxing-cpp's writer, drawn turned and scaled into grey scenes, with blur, noise and JPEG
// re-encoding. Everything is seeded, so the same request always gives the same pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/FlumariLumaImage.h"

namespace flumari::test {

enum class SymbolFormat {
  EAN13,
  EAN8,
  UPCA,
  Code128,
  Code39,
  ITF,
  Codabar,  // bars codes
  QRCode,
  DataMatrix,
  Aztec,
  PDF417,  // stacked and matrix codes
};
inline constexpr SymbolFormat kAllFormats[] = {
    SymbolFormat::EAN13,      SymbolFormat::EAN8,  SymbolFormat::UPCA,    SymbolFormat::Code128,
    SymbolFormat::Code39,     SymbolFormat::ITF,   SymbolFormat::Codabar, SymbolFormat::QRCode,
    SymbolFormat::DataMatrix, SymbolFormat::Aztec, SymbolFormat::PDF417};

const char* FormatName(SymbolFormat format);
// Bars codes are located as linear candidates; QR, Data Matrix and Aztec as matrix ones.
// PDF417 is stacked: rows of bars, found either way.
bool IsBarsFormat(SymbolFormat format);
bool IsMatrixFormat(SymbolFormat format);

// A symbol's modules, row by row, 1 for dark; bars codes have one row.
struct Symbol {
  int Cols = 0;
  int Rows = 0;
  std::vector<uint8_t> Dark;
  bool At(int col, int row) const { return Dark[static_cast<size_t>(row) * Cols + col] != 0; }
};

// The symbol zxing-cpp writes for the format's sample text (or `text` when given).
Symbol MakeSymbol(SymbolFormat format, const std::string& text = {});

// Where a symbol is drawn: its centre, the direction of its rows (across the bars of a bars
// code), the pixels per module, and, for bars codes, the bar height in modules.
struct SymbolPlacement {
  double CenterX = 0;
  double CenterY = 0;
  double Angle = 0;
  double Module = 3;
  double BarRows = 0;  // 0: a third of the width, at least 24 modules
};

// What was drawn, in pixels of the scene: the symbol without its quiet zone.
struct PlacedSymbol {
  SymbolFormat Format = SymbolFormat::EAN13;
  double CenterX = 0;
  double CenterY = 0;
  double Angle = 0;
  double Width = 0;   // along Angle
  double Height = 0;  // across it
  TGstQuad Corners{};
};

// Pixel size of a placed symbol (without quiet zone), along and across its angle.
void SymbolSize(const Symbol& symbol, SymbolFormat format, const SymbolPlacement& where,
                double& width, double& height);

// Draws the symbol with a light quiet zone around it, 3 x 3 supersampled.
PlacedSymbol DrawSymbol(TGstLumaImage& image, const Symbol& symbol, SymbolFormat format,
                        const SymbolPlacement& where, uint8_t dark = 25, uint8_t light = 235);

// Deterministic pseudo-random numbers (the same on every platform).
class SceneRandom {
 public:
  explicit SceneRandom(uint64_t seed) : State(seed) {}
  uint64_t Next();
  double Uniform(double low, double high);  // [low, high)
  int Int(int low, int high);               // [low, high]
 private:
  uint64_t State;
};

// A grey background without codes: smooth shading, soft blobs and a few lines and
// rectangles, so that the locator has texture to reject.
TGstLumaImage Background(int32_t width, int32_t height, uint64_t seed);

void BoxBlur(TGstLumaImage& image, int radius);                     // two passes: near Gaussian
void AddNoise(TGstLumaImage& image, int amplitude, uint64_t seed);  // uniform +-amplitude
void JpegRoundTrip(TGstLumaImage& image, int quality);              // libjpeg encode and decode

// A scene of `formats.size()` codes on a background, one per cell of a grid, each turned by
// a random angle and scaled to a random module of moduleMin .. moduleMax pixels that fits
// its cell.
struct SceneOptions {
  int32_t Width = 1920;
  int32_t Height = 1080;
  std::vector<SymbolFormat> Formats;
  double ModuleMin = 2;
  double ModuleMax = 5;
  bool RandomAngles = true;
  int BlurRadius = 0;
  int Noise = 0;
  int JpegQuality = 0;  // 0: no re-encoding
  uint64_t Seed = 1;
};
struct Scene {
  TGstLumaImage Image;
  std::vector<PlacedSymbol> Symbols;
};
Scene MakeScene(const SceneOptions& options);

// `count` scenes whose codes come from `sets` in turn, seeds from `firstSeed` on, modules of 2
// to `moduleMax` pixels, and the benchmarks' blur, noise and JPEG by the scene's number.
std::vector<SceneOptions> SceneSeries(const std::vector<std::vector<SymbolFormat>>& sets, int count,
                                      uint64_t firstSeed, double moduleMax);

// The benchmarks' mix of `count` scenes: several codes a picture, blur, noise and JPEG, and
// one scene in four without any code.
std::vector<SceneOptions> BenchmarkScenes(int count);

}  // namespace flumari::test
