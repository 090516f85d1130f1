/*
 * Makes repeatable module grids and paints them into a grey image at a chosen position, size and
 * angle. BarsPattern and MatrixPattern draw their pseudo-random choices from Next, whose state
 * lives in the caller, so equal arguments give equal grids. BlankImage supplies the background,
 * and DrawPattern then maps pixel samples back into the grid and blends dark modules over what is
 * there.
 */
#include "tests/analysis/RefineTestImages.h"

#include <algorithm>
#include <cmath>

namespace flumari::test {

namespace {

// The state wraps modulo 2^32. The high half is returned because the lowest state bit merely
// alternates (odd multiplier, odd increment), which would turn MatrixPattern's `& 1` into a
// regular stripe.
uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 16;
}

}  // namespace

// The row starts and ends with a bar, as no space follows the last one. With no bars the result is
// one empty row, not an empty pattern.
ModulePattern BarsPattern(int bars, uint32_t seed) {
  std::vector<uint8_t> row;
  uint32_t state = seed;
  for (int b = 0; b < bars; ++b) {
    const int bar = 1 + static_cast<int>(Next(state) % 3);
    row.insert(row.end(), bar, 1);
    if (b + 1 < bars) {
      const int space = 1 + static_cast<int>(Next(state) % 3);
      row.insert(row.end(), space, 0);
    }
  }
  return {row};
}

ModulePattern MatrixPattern(int side, uint32_t seed) {
  ModulePattern pattern(side, std::vector<uint8_t>(side, 0));
  uint32_t state = seed;
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      uint8_t dark;
      // The order settles the corners: the left column and bottom row win over the alternating
      // edges. For side 10 the top right module falls to the top row rule and is light (9 is odd).
      if (c == 0 || r == side - 1)
        dark = 1;
      else if (r == 0)
        dark = c % 2 == 0;
      else if (c == side - 1)
        dark = r % 2 == 1;
      else
        dark = (Next(state) & 1) != 0;
      pattern[r][c] = dark;
    }
  return pattern;
}

double PatternWidth(const ModulePattern& pattern, const Placement& where) {
  return pattern.empty() ? 0 : pattern[0].size() * where.ModuleWidth;
}

double PatternHeight(const ModulePattern& pattern, const Placement& where) {
  return pattern.size() * where.ModuleHeight;
}

TGstLumaImage BlankImage(int32_t width, int32_t height, uint8_t light) {
  TGstLumaImage image;
  image.SetSize(width, height);
  std::fill(image.Pixels.begin(), image.Pixels.end(), light);
  return image;
}

void DrawPattern(TGstLumaImage& image, const ModulePattern& pattern, const Placement& where,
                 uint8_t dark) {
  if (pattern.empty() || pattern[0].empty()) return;
  const int rows = static_cast<int>(pattern.size());
  const int cols = static_cast<int>(pattern[0].size());
  const double w = PatternWidth(pattern, where);
  const double h = PatternHeight(pattern, where);
  const double c = std::cos(where.Angle);
  const double s = std::sin(where.Angle);
  // Half the diagonal covers the pattern at any angle: 30 x 40 pixels reach 25, plus 2 for sample
  // offsets and rounding.
  const double reach = 0.5 * std::hypot(w, h) + 2;
  const int x0 = std::max(0, static_cast<int>(std::floor(where.CenterX - reach)));
  const int x1 = std::min(image.Width - 1, static_cast<int>(std::ceil(where.CenterX + reach)));
  const int y0 = std::max(0, static_cast<int>(std::floor(where.CenterY - reach)));
  const int y1 = std::min(image.Height - 1, static_cast<int>(std::ceil(where.CenterY + reach)));
  for (int y = y0; y <= y1; ++y) {
    uint8_t* row = image.ScanLine(y);
    for (int x = x0; x <= x1; ++x) {
      int covered = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          // Pixel centres lie on whole coordinates, so the four samples sit at -0.375, -0.125,
          // 0.125 and 0.375 from them.
          const double dx = x + (sx + 0.5) / 4 - 0.5 - where.CenterX;
          const double dy = y + (sy + 0.5) / 4 - 0.5 - where.CenterY;
          // Turns the sample back by the angle and moves the origin to the pattern's first corner,
          // so u and v count pixels along and across the rows.
          const double u = dx * c + dy * s + w / 2;
          const double v = dy * c - dx * s + h / 2;
          if (u < 0 || v < 0 || u >= w || v >= h) continue;
          // The division can round up to cols even though u < w, hence the clamp.
          const int col = std::min(cols - 1, static_cast<int>(u / where.ModuleWidth));
          const int r = std::min(rows - 1, static_cast<int>(v / where.ModuleHeight));
          covered += pattern[r][col];
        }
      // Weighted mean in sixteenths, with 8 added to round: 235 under dark 20 with 8 samples
      // covered gives 2048 / 16 = 128.
      if (covered > 0) row[x] = static_cast<uint8_t>((row[x] * (16 - covered) + dark * covered + 8) / 16);
    }
  }
}

}  // namespace flumari::test
