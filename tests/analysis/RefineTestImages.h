// Synthetic code pictures for the refinement and cut-out tests: module patterns drawn turned
// and antialiased into grey images, so the exact position and angle of every code is known.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/FlumariLumaImage.h"

namespace flumari::test {

// Rows of modules, 1 for a dark module.
using ModulePattern = std::vector<std::vector<uint8_t>>;

// One row of a bars code: `bars` dark bars with bar and space widths of 1 to 3 modules, drawn
// from a fixed pseudo-random sequence.
ModulePattern BarsPattern(int bars, uint32_t seed);
// A square matrix code of side x side modules: solid left column and bottom row, alternating
// top row and right column, pseudo-random inside.
ModulePattern MatrixPattern(int side, uint32_t seed);

// Where and how a pattern is drawn: every module is moduleWidth x moduleHeight pixels, the
// pattern is centred on (centerX, centerY) and its rows run along `angle`.
struct Placement {
  double CenterX = 0;
  double CenterY = 0;
  double Angle = 0;
  double ModuleWidth = 3;
  double ModuleHeight = 3;
};

// A white (light) image.
TGstLumaImage BlankImage(int32_t width, int32_t height, uint8_t light = 235);
// Draws the pattern dark over what is there, 4 x 4 supersampled.
void DrawPattern(TGstLumaImage& image, const ModulePattern& pattern, const Placement& where,
                 uint8_t dark = 20);
// Pattern size in pixels (along and across the angle).
double PatternWidth(const ModulePattern& pattern, const Placement& where);
double PatternHeight(const ModulePattern& pattern, const Placement& where);

}  // namespace flumari::test
