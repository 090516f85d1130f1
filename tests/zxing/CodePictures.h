// Barcode pictures made at test time with zxing-cpp 1.4's writer: single codes, inverted
// ones and busy scenes of several rotated linear codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/FlumariLumaImage.h"

namespace flumari::test {

enum class CodeKind { QRCode, DataMatrix, Aztec, PDF417, EAN13, EAN8, UPCA, Code128, Code39, ITF, Codabar };

struct PlacedCode {
  std::string Text;         // as the reader returns it
  TGstQuad Corners{};       // outer corners of the symbol, without quiet zone
};

// A white picture of the given size.
TGstLumaImage BlankPicture(int width, int height);
// Draws `text` as `kind` with its top-left corner at (left, top), `module` pixels a module,
// linear codes `barHeight` pixels high.
PlacedCode DrawCode(TGstLumaImage& picture, CodeKind kind, const std::string& text, int left, int top,
                    int module, int barHeight = 80);
// The same, centred in the picture (zxing-cpp 1.4 finds a Data Matrix code only there).
PlacedCode DrawCentredCode(TGstLumaImage& picture, CodeKind kind, const std::string& text, int module,
                           int barHeight = 80);
// Draws the code turned by `angle` (radians) around its centre (cx, cy).
void DrawRotatedCode(TGstLumaImage& picture, CodeKind kind, const std::string& text, double cx,
                     double cy, double angle, int module, int barHeight);
void Invert(TGstLumaImage& picture);

struct Scene {
  TGstLumaImage Picture;
  std::vector<std::string> Texts;  // what each code reads as
};
// 1920 x 1080 with an EAN-13, an EAN-8, a Code 128 and an ITF code, each turned at random.
Scene LinearScene(unsigned seed);

// A binary greyscale PGM file, read by the probe program.
void WritePgm(const TGstLumaImage& picture, const std::string& fileName);

}  // namespace flumari::test
