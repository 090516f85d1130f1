// Block analysis of one pyramid level: gradients per block, bars/matrix classification,
// grouping of touching blocks, merging of close groups, and the level's candidates.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "analysis/FlumariBarcodeLocatorInternal.h"

namespace flumari {

namespace {

// Gradient sums and extremes of one row of a block (at most 64 pixels: no overflow in 32 bits).
struct GradientRow {
  // Starting values are neutral: sums at 0, Max at 0 and Min at 255, so the first pixel replaces
  // both extremes unless it equals them.
  int32_t XX = 0, YY = 0, XY = 0;
  int32_t Max = 0, Min = 255;
};

// Central differences read one pixel left and right of the run and the lines above and below it,
// so the caller must keep the run at least one pixel inside the picture; MeasureBlock clamps its
// ranges for this.
inline GradientRow SumGradientRow(const uint8_t* p, ptrdiff_t stride, int32_t columns) {
  GradientRow r;
  const uint8_t* up = p - stride;
  const uint8_t* down = p + stride;
  for (int32_t x = 0; x < columns; ++x) {
    const int32_t gx = p[x + 1] - p[x - 1];
    const int32_t gy = down[x] - up[x];
    r.XX += gx * gx;
    r.YY += gy * gy;
    r.XY += gx * gy;
    r.Max = std::max<int32_t>(r.Max, p[x]);
    r.Min = std::min<int32_t>(r.Min, p[x]);
  }
  return r;
}

// The usual full block row: a fixed count the compiler can unroll and vectorise.
template <int32_t Columns>
inline GradientRow SumGradientRow(const uint8_t* p, ptrdiff_t stride) {
  GradientRow r;
  const uint8_t* up = p - stride;
  const uint8_t* down = p + stride;
  int32_t xx[Columns], yy[Columns], xy[Columns];
  uint8_t value[Columns];
  for (int32_t x = 0; x < Columns; ++x) {
    // A difference of two bytes lies in -255..255 and fits 16 bits. Its square can reach 65025,
    // which does not, hence the 32-bit arrays for the products.
    const int16_t gx = int16_t(p[x + 1] - p[x - 1]);
    const int16_t gy = int16_t(down[x] - up[x]);
    xx[x] = gx * gx;
    yy[x] = gy * gy;
    xy[x] = gx * gy;
    value[x] = p[x];
  }
  uint8_t high = 0, low = 255;
  // The sums and extremes are gathered in a second loop over the local arrays, apart from the
  // loads and products. The result equals that of the version with a run-time column count.
  for (int32_t x = 0; x < Columns; ++x) {
    r.XX += xx[x];
    r.YY += yy[x];
    r.XY += xy[x];
    high = std::max(high, value[x]);
    low = std::min(low, value[x]);
  }
  r.Max = high;
  r.Min = low;
  return r;
}

}  // namespace

// Settings, image and list are held by reference, so they must outlive this object. No grid exists
// until SetUpGrid has succeeded.
TLocatorLevel::TLocatorLevel(const TGstBarcodeLocator& settings, const TGstLumaImage& image,
                             int32_t scale, TGstBarcodeCandidateList& list)
    : Settings(settings), Image(image), Scale(scale), List(list) {}

// Must succeed before any other step, since it sizes the per-block arrays the steps index. Pixels
// past the last whole block belong to no block: a width of 650 with blocks of 16 gives 40 columns
// and leaves 10 pixels out.
bool TLocatorLevel::SetUpGrid() {
  if (!IsReadableImage(Image)) return false;
  bs = Settings.BlockSize();
  if (bs < 1) return false;
  bw = Image.Width / bs;
  bh = Image.Height / bs;
  if (bw < 3 || bh < 3) return false;

  // 64-bit: the settings are percentages, but nothing here may overflow whatever they hold.
  const auto first = [](int64_t start, int32_t blocks) {
    // Percent to block index, rounded down and kept on the grid: a start of 25 over 40 blocks
    // gives block 10, a start of 100 gives block 39 rather than 40.
    return static_cast<int32_t>(std::clamp<int64_t>(start * blocks / 100, 0, blocks - 1));
  };
  const auto last = [](int64_t start, int64_t extent, int32_t blocks, int32_t from) {
    // Inclusive last block: start 25 and extent 50 over 40 blocks give 40 * 75 / 100 - 1 = 29.
    int64_t end = blocks * std::min<int64_t>(start + extent, 100) / 100 - 1;
    // A very small extent could end before it starts; the region then still holds its first block,
    // so the loops and the cell sizes in MeasureLight never meet an empty region.
    if (end < from) end = from;
    if (end > blocks - 1) end = blocks - 1;
    return static_cast<int32_t>(end);
  };
  x0 = first(Settings.RegionLeft(), bw);
  y0 = first(Settings.RegionTop(), bh);
  x1 = last(Settings.RegionLeft(), Settings.RegionWidth(), bw, x0);
  y1 = last(Settings.RegionTop(), Settings.RegionHeight(), bh, y0);

  const size_t blocks = static_cast<size_t>(bw) * static_cast<size_t>(bh);
  Kinds.assign(blocks, bkNone);
  Angles.assign(blocks, 0.0);
  Energies.assign(blocks, 0.0);
  Sharpness.assign(blocks, 0.0);
  SumXX.assign(blocks, 0);
  SumYY.assign(blocks, 0);
  SumXY.assign(blocks, 0);
  Brightest.assign(blocks, -1);
  Darkest.assign(blocks, 255);
  Whites.assign(blocks, 255.0);
  // Full light is the starting value because AnalyzeRegion classifies each block once before
  // MeasureLight has run.
  Lights.assign(blocks, 1.0);
  Gated.assign(blocks, 0);
  Labels.assign(blocks, 0);
  Stack.clear();
  // GroupBlocks labels a block before pushing it, so no block is pushed twice and this reserve is
  // enough for the whole fill.
  Stack.reserve(blocks);
  Groups.clear();
  Parent.clear();
  return true;
}

void TLocatorLevel::AnalyzeBlock(int32_t col, int32_t row) {
  MeasureBlock(col, row);
  ClassifyBlock(col, row);
}

// Stores what ClassifyBlock needs from the pixels, so that a second classification with other
// thresholds does not have to sum the gradients again.
void TLocatorLevel::MeasureBlock(int32_t col, int32_t row) {
  const size_t index = static_cast<size_t>(row) * bw + col;
  Brightest[index] = -1;
  // The picture's outermost pixels are left out because the gradients read their neighbours. With
  // blocks of 16, column 0 covers pixels 1..15 and takes the general row loop, while column 1
  // covers 16..31 and takes the fixed one.
  const int32_t xa = std::max(col * bs, 1);
  const int32_t xb = std::min(bs * (col + 1) - 1, Image.Width - 2);
  const int32_t ya = std::max(row * bs, 1);
  const int32_t yb = std::min(bs * (row + 1) - 1, Image.Height - 2);
  // Possible with very small blocks: at size 1, column 0 gives xa = 1 and xb = 0. Brightest stays
  // -1, which tells ClassifyBlock to leave the block alone.
  if (xa > xb || ya > yb) return;

  const ptrdiff_t stride = Image.Stride;
  const uint8_t* pixels = Image.Pixels.data();

  int64_t sxx = 0, syy = 0, sxy = 0;
  int32_t brightest = 0, darkest = 255;
  const int32_t columns = xb - xa + 1;
  // Blocks go left to right over the same rows: fetching each row's next line of the
  // picture ahead keeps the loads from waiting on memory.
  const int32_t ahead = std::min(xa + 64, Image.Width - 1);
  // The range has one extra row at each end because the gradients of the first and last row read
  // those lines too. Both lie inside the picture, since ya is at least 1 and yb at most Height -
  // 2.
  for (int32_t y = ya - 1; y <= yb + 1; ++y) __builtin_prefetch(pixels + y * stride + ahead);
  for (int32_t y = ya; y <= yb; ++y) {
    const uint8_t* p = pixels + y * stride + xa;
    const GradientRow row =
        columns == 16 ? SumGradientRow<16>(p, stride) : SumGradientRow(p, stride, columns);
    sxx += row.XX;
    syy += row.YY;
    sxy += row.XY;
    brightest = std::max(brightest, row.Max);
    darkest = std::min(darkest, row.Min);
  }
  SumXX[index] = sxx;
  SumYY[index] = syy;
  SumXY[index] = sxy;
  Brightest[index] = int16_t(brightest);
  Darkest[index] = int16_t(darkest);
  // Mean squared gradient per pixel of a whole block. A block cut by the picture's border is
  // divided by the same area, so a corner block of 16 sums 225 pixels but divides by 256.
  Energies[index] = double(sxx + syy) / (double(bs) * bs);
}

// Needs MeasureBlock's results for the same block and the block's current Lights value. It may run
// twice for a block, so it first resets the kind.
void TLocatorLevel::ClassifyBlock(int32_t col, int32_t row) {
  const size_t index = static_cast<size_t>(row) * bw + col;
  Kinds[index] = bkNone;
  if (Brightest[index] < 0) return;  // no pixel: the block lies on the picture's edge
  const int32_t xa = std::max(col * bs, 1);
  const int32_t xb = std::min(bs * (col + 1) - 1, Image.Width - 2);
  const int32_t ya = std::max(row * bs, 1);
  const int32_t yb = std::min(bs * (row + 1) - 1, Image.Height - 2);
  const ptrdiff_t stride = Image.Stride;
  const uint8_t* pixels = Image.Pixels.data();
  const int64_t sxx = SumXX[index], syy = SumYY[index], sxy = SumXY[index];
  const int32_t brightest = Brightest[index], darkest = Darkest[index];

  const int64_t sum = sxx + syy;
  const double energy = Energies[index];
  // In full light the settings hold as they are (the same comparisons, bit for bit).
  const double light = Lights[index];
  const bool full = light >= 1.0;
  // Gradients shrink in proportion to the light and energy is their square. At light 0.5 the
  // energy threshold drops to a quarter, while brightness, range and edge level drop to half.
  const double minEnergy = full ? Settings.MinEnergy() : Settings.MinEnergy() * light * light;
  const double minBrightest = full ? Settings.MinBrightest() : Settings.MinBrightest() * light;
  const double minRange = full ? Settings.MinRange() : Settings.MinRange() * light;
  // Set before the tests and cleared once they are passed, so each early return up to that point
  // leaves the block marked for a second look by AnalyzeRegion.
  Gated[index] = 1;
  if (energy < minEnergy || brightest < minBrightest || brightest - darkest < minRange || sum == 0)
    return;

  // Main gradient direction from the summed products. The doubled angle makes opposite gradients,
  // the two sides of a bar, reinforce each other. Upright bars have sxy = syy = 0 and give 0;
  // where gx equals gy throughout, sxx = syy = sxy and the result is pi/4.
  const double angle = std::atan2(2.0 * double(sxy), double(sxx - syy)) / 2;
  Angles[index] = angle;
  const double diff = double(sxx - syy);
  // Runs from 0, no preferred direction, to 1, all gradients parallel. The division is possible
  // because a sum of 0 has already returned.
  const double coherence = std::sqrt(diff * diff + 4.0 * double(sxy) * double(sxy)) / double(sum);
  const int32_t threshold = (brightest + darkest) / 2;
  const bool coherent = coherence * 100 >= Settings.MinCoherence();
  const double cosA = std::cos(angle);
  const double sinA = std::sin(angle);
  const double edgeLevel = full ? Settings.EdgeLevel() : Settings.EdgeLevel() * light;

  double maxD = 0, sumD = 0, sumAbsD = 0, s4 = 0, c4 = 0;
  int32_t pixelCount = 0, edges = 0, dark = 0;
  // One loop per kind of block, so that the per-pixel work carries no branch on it.
  const auto secondPass = [&](auto projection) {
    for (int32_t y = ya; y <= yb; ++y) {
      const uint8_t* p = pixels + y * stride;
      const uint8_t* up = p - stride;
      const uint8_t* down = p + stride;
      for (int32_t x = xa; x <= xb; ++x) {
        const int32_t gx = p[x + 1] - p[x - 1];
        const int32_t gy = down[x] - up[x];
        const double d = projection(gx, gy);
        const double absD = std::fabs(d);
        maxD = std::max(maxD, absD);
        // The signed sum lets rises and falls cancel, while sumAbsD keeps their total strength;
        // the balance test below compares the two.
        sumD += d;
        sumAbsD += absD;
        // Comparisons are added as 0 or 1, which keeps branches out of the inner loop.
        edges += absD > edgeLevel;
        dark += p[x] < threshold;
      }
      pixelCount += xb - xa + 1;
    }
  };
  if (coherent) {
    // The gradient's signed component along the block's main direction, that is, across the bars.
    secondPass([&](int32_t gx, int32_t gy) { return gx * cosA + gy * sinA; });
  } else {
    // Sums each gradient at four times its angle, weighted by its squared length, so directions a
    // quarter turn apart add up instead of cancelling. Gradients (10, 0) and (0, 10) each add 100
    // to c4 and 0 to s4, while (10, 10) adds -200 to c4. The norm check avoids dividing by 0 on
    // flat pixels.
    secondPass([&](int32_t gx, int32_t gy) {
      const int32_t xx = gx * gx;
      const int32_t yy = gy * gy;
      const int32_t norm = xx + yy;
      if (norm > 0) {
        const double difference = xx - yy;
        s4 += difference * 4.0 * gx * gy / norm;
        c4 += (difference * difference - 4.0 * xx * yy) / norm;
      }
      return double(std::abs(gx) + std::abs(gy));
    });
  }

  // The setting is a percentage of the pixels measured: 10 on a full block of 256 asks for at
  // least 26 edge pixels.
  if (int64_t(edges) * 100 < int64_t(Settings.MinEdgeFraction()) * pixelCount) return;
  Gated[index] = 0;  // past the thresholds: what follows does not depend on the light
  const int32_t range = brightest - darkest;
  // Steepest gradient relative to the block's contrast. Across upright bars a hard step from 40 to
  // 200 gives 160 / 160 = 1; the same step spread evenly over four pixels gives 80 / 160 = 0.5.
  Sharpness[index] = maxD / std::max(range, 1);

  if (coherent) {
    // Bars go up and down about equally, so their signed sum is small against the absolute one. A
    // single edge from dark to light has both sums equal, which is 100 percent.
    if (std::fabs(sumD) * 100 <= std::max(sumAbsD, 1.0) * Settings.MaxBalance()) {
      const double cx = (xa + xb) * 0.5;
      const double cy = (ya + yb) * 0.5;
      // Three changes along one line are more than a lone bar makes, since that has two. A
      // balanced coherent block ends here either way and is not tried as a matrix block.
      if (CountTransitions(bs, threshold, cx, cy, cosA, sinA) >= 3) Kinds[index] = bkLinear;
      return;
    }
  }

  // Matrix blocks must lack a strong single direction and mix both tones: of 256 pixels, 77 to 192
  // have to be dark.
  if (coherence * 100 > Settings.MaxMatrixCoherence() ||
      int64_t(dark) * 100 < 30 * int64_t(pixelCount) ||
      int64_t(dark) * 100 > 75 * int64_t(pixelCount))
    return;
  Kinds[index] = bkMatrix;
  // The fourfold angle, within a quarter of pi either way, replaces the main gradient direction
  // stored above, because a square grid looks the same after a quarter turn.
  Angles[index] = std::atan2(s4, c4) / 4;
}

// Counts light/dark changes along three parallel lines through the block in direction (cosA, sinA)
// and returns the greatest count, so damage or a gap on one line does not decide the result.
int32_t TLocatorLevel::CountTransitions(int32_t n, int32_t threshold, double cx, double cy,
                                        double cosA, double sinA) const {
  int32_t best = 0;
  for (int32_t k = -1; k <= 1; ++k) {
    // Sideways offset of the line from the centre: -4, 0 and 4 pixels for n = 16, with t running
    // from -8 to 7 along it.
    const double o = k * n * 0.25;
    int32_t count = 0;
    bool lastDark = false;
    for (int32_t i = 0; i < n; ++i) {
      const double t = i - n * 0.5;
      const double fx = std::nearbyint(t * cosA + cx - o * sinA);
      const double fy = std::nearbyint(t * sinA + cy + o * cosA);
      // A turned line can leave the block and even the picture. The test is made on the rounded
      // doubles, before the conversion to integers and the pixel read.
      if (!(fx >= 0 && fx < Image.Width && fy >= 0 && fy < Image.Height)) continue;
      const int32_t x = static_cast<int32_t>(fx);
      const int32_t y = static_cast<int32_t>(fy);
      const bool isDark = Image.Pixels[static_cast<size_t>(y) * Image.Stride + x] < threshold;
      if (i > 0 && isDark != lastDark) ++count;
      lastDark = isDark;
    }
    best = std::max(best, count);
  }
  return best;
}

// Flood fill over the eight neighbours with an explicit stack, so large groups cost no call depth.
// The seed must be unlabelled and of a kind other than bkNone.
void TLocatorLevel::GroupBlocks(int32_t seed) {
  TCandidate group;
  group.Kind = Kinds[seed];
  group.MinCol = std::numeric_limits<int32_t>::max();
  group.MinRow = std::numeric_limits<int32_t>::max();
  group.MaxCol = -1;
  group.MaxRow = -1;
  group.SeedAngle = Angles[seed];
  group.Index = static_cast<int32_t>(Groups.size());
  // Shifted by one because 0 in Labels means no group; CandidateGeometry subtracts it again.
  const int32_t label = group.Index + 1;
  Labels[seed] = label;
  Stack.clear();
  Stack.push_back(seed);
  while (!Stack.empty()) {
    const int32_t block = Stack.back();
    Stack.pop_back();
    const int32_t col = block % bw;
    const int32_t row = block / bw;
    group.Count += 1;
    group.EnergySum += Energies[block];
    group.MinCol = std::min(group.MinCol, col);
    group.MinRow = std::min(group.MinRow, row);
    group.MaxCol = std::max(group.MaxCol, col);
    group.MaxRow = std::max(group.MaxRow, row);
    for (int32_t dy = -1; dy <= 1; ++dy) {
      const int32_t r = row + dy;
      // Beyond keeping the fill in the region, the row and column limits stop an index from
      // running into the neighbouring row of the flat arrays.
      if (r < y0 || r > y1) continue;
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t c = col + dx;
        if (c < x0 || c > x1) continue;
        const int32_t neighbour = r * bw + c;
        if (Labels[neighbour] != 0 || Kinds[neighbour] != group.Kind) continue;
        // Compared with the adjoining block, not the seed, so the direction may drift across a
        // group: blocks at 0, 0.25 and 0.5 radians in a row all join. The limit is about 17
        // degrees. Matrix blocks join whatever their angles.
        if (group.Kind == bkLinear && AngleDifference(Angles[neighbour], Angles[block]) > 0.3)
          continue;
        // Labelled when pushed, not when popped; otherwise several neighbours could push the same
        // block and it would be counted more than once.
        Labels[neighbour] = label;
        Stack.push_back(neighbour);
      }
    }
  }
  Groups.push_back(group);
}

// Follows the links left by MergeGroups to the group that survived. The walk ends because a root
// is its own parent and each merge links a group to one with a lower index.
int32_t TLocatorLevel::FindGroupRoot(int32_t index) const {
  while (Parent[index] != index) index = Parent[index];
  return index;
}

// Merges groups whose boxes are close. A grown box can come within reach of a group it was
// compared with earlier, so the passes repeat until one changes nothing; each merge retires a
// group, so this ends.
void TLocatorLevel::MergeGroups() {
  const size_t n = Groups.size();
  bool merged;
  do {
    merged = false;
    for (size_t i = 0; i < n; ++i) {
      TCandidate& a = Groups[i];
      if (a.Count <= 0) continue;
      for (size_t j = i + 1; j < n; ++j) {
        TCandidate& b = Groups[j];
        if (b.Count <= 0 || b.Kind != a.Kind) continue;
        // SeedAngle does not change in a merge, so the surviving group keeps being compared by its
        // own first block.
        if (a.Kind == bkLinear && AngleDifference(a.SeedAngle, b.SeedAngle) > 0.3) continue;
        // One empty block between the boxes is allowed: with a ending at column 5, b may start at
        // 7 but not at 8. Rows follow the same rule.
        if (a.MaxCol + 2 < b.MinCol || b.MaxCol + 2 < a.MinCol || a.MaxRow + 2 < b.MinRow ||
            b.MaxRow + 2 < a.MinRow)
          continue;
        a.MinCol = std::min(a.MinCol, b.MinCol);
        a.MinRow = std::min(a.MinRow, b.MinRow);
        a.MaxCol = std::max(a.MaxCol, b.MaxCol);
        a.MaxRow = std::max(a.MaxRow, b.MaxRow);
        a.Count += b.Count;
        a.EnergySum += b.EnergySum;
        // A count of 0 retires the record without removing it, so positions stay equal to Index
        // during merging. The labels of its blocks are untouched and lead to the survivor through
        // Parent.
        b.Count = 0;
        Parent[b.Index] = a.Index;
        merged = true;
      }
    }
  } while (merged);
}

// Mean brightness of the group's box with two blocks of surroundings on each side, cut at the
// picture's border. Every fourth pixel of every fourth row is read, about one in sixteen.
double TLocatorLevel::GroupBrightness(const TCandidate& group) const {
  const int32_t rowFrom = std::max((group.MinRow - 2) * bs, 0);
  // The end is exclusive: MaxRow + 1 closes the box and two more blocks form the margin.
  const int32_t rowTo = std::min(Image.Height, (group.MaxRow + 3) * bs);
  const int32_t colFrom = std::max((group.MinCol - 2) * bs, 0);
  const int32_t colTo = std::min(Image.Width, (group.MaxCol + 3) * bs);
  int64_t sum = 0;
  int64_t samples = 0;
  for (int32_t y = rowFrom; y < rowTo; y += 4) {
    const uint8_t* p = Image.Pixels.data() + static_cast<size_t>(y) * Image.Stride;
    for (int32_t x = colFrom; x < colTo; x += 4) {
      sum += p[x];
      ++samples;
    }
  }
  return double(sum) / double(std::max<int64_t>(samples, 1));
}

// Averages over the whole box, members or not. The box lies within the region because its members
// do, so MeasureLight has set each value read here.
double TLocatorLevel::GroupWhite(const TCandidate& group) const {
  double sum = 0;
  for (int32_t row = group.MinRow; row <= group.MaxRow; ++row)
    for (int32_t col = group.MinCol; col <= group.MaxCol; ++col)
      sum += Whites[static_cast<size_t>(row) * bw + col];
  return sum / (double(group.MaxCol - group.MinCol + 1) * (group.MaxRow - group.MinRow + 1));
}

// Turns the member blocks into a rotated rectangle: first an energy-weighted mean direction, then
// the extent of the blocks along and across it. Labels and Parent must still be as GroupRegion
// left them.
void TLocatorLevel::CandidateGeometry(const TCandidate& group,
                                      TGstBarcodeCandidateItem& candidate) const {
  // Bars repeat after half a turn and a grid after a quarter, so angles are averaged at 2 or 4
  // times their value. Bars at 1.5 and -1.5 radians are nearly parallel; doubled to 3 and -3 they
  // average near pi, giving about pi/2, where a plain mean would give 0.
  const double m = group.Kind == bkLinear ? 2 : 4;
  const auto isMember = [&](size_t block) {
    // Compares with Index, not the position in Groups, because EmitCandidates has moved the
    // records by then.
    return Labels[block] != 0 && FindGroupRoot(Labels[block] - 1) == group.Index;
  };

  double weights = 0, sharpSum = 0, s = 0, c = 0;
  for (int32_t row = group.MinRow; row <= group.MaxRow; ++row)
    for (int32_t col = group.MinCol; col <= group.MaxCol; ++col) {
      const size_t block = static_cast<size_t>(row) * bw + col;
      if (!isMember(block)) continue;
      const double w = Energies[block];
      weights += w;
      sharpSum += w * Sharpness[block];
      s += w * std::sin(m * Angles[block]);
      c += w * std::cos(m * Angles[block]);
    }

  const double theta = std::atan2(s, c) / m;
  candidate.Sharpness = sharpSum / std::max(weights, 1.0);
  // Length of the weighted mean vector: near 1 when the blocks agree in direction, near 0 when
  // they cancel out. The floor of 1 on the weights avoids a division by 0.
  candidate.Coherence = std::sqrt(c * c + s * s) / std::max(weights, 1.0);

  const double cosT = std::cos(theta);
  const double sinT = std::sin(theta);
  double uMin = std::numeric_limits<double>::infinity(), uMax = -uMin;
  double vMin = uMin, vMax = -uMin;
  for (int32_t row = group.MinRow; row <= group.MaxRow; ++row)
    for (int32_t col = group.MinCol; col <= group.MaxCol; ++col) {
      if (!isMember(static_cast<size_t>(row) * bw + col)) continue;
      const double x = bs * (col + 0.5);
      const double y = bs * (row + 0.5);
      // Coordinates in axes turned by theta, u along the direction and v across it.
      const double u = x * cosT + y * sinT;
      const double v = y * cosT - x * sinT;
      uMin = std::min(uMin, u);
      uMax = std::max(uMax, u);
      vMin = std::min(vMin, v);
      vMax = std::max(vMax, v);
    }
  // The extremes were taken from block centres; this adds half a block's extent along the turned
  // axes. For blocks of 16 it is 8 at angle 0 and about 11.3 at 45 degrees.
  const double h = (std::fabs(cosT) + std::fabs(sinT)) * bs * 0.5;
  uMin -= h;
  uMax += h;
  vMin -= h;
  vMax += h;
  const double mu = (uMin + uMax) * 0.5;
  const double mv = (vMin + vMax) * 0.5;
  candidate.Angle = theta;
  candidate.Width = uMax - uMin;
  candidate.Height = vMax - vMin;
  // The middle of the extent is turned back from the u and v axes to picture axes.
  candidate.CenterX = mu * cosT - mv * sinT;
  candidate.CenterY = mv * cosT + mu * sinT;
}

// Takes ownership and drops the candidate when the level's quota is full or its size is
// implausible. The size test comes before the scaling because it compares with the block size of
// this level.
void TLocatorLevel::AddCandidate(std::unique_ptr<TGstBarcodeCandidateItem> candidate) {
  if (Added >= Settings.MaxCandidates() || !IsPlausibleCandidate(*candidate, bs)) return;
  if (Scale > 1) {
    // Positions and lengths go to level-0 pixels, so at factor 2 a Left of 32 becomes 64. Angle,
    // sharpness and coherence do not depend on the scale and stay.
    candidate->Bounds.Left *= Scale;
    candidate->Bounds.Top *= Scale;
    candidate->Bounds.Right *= Scale;
    candidate->Bounds.Bottom *= Scale;
    candidate->CenterX *= Scale;
    candidate->CenterY *= Scale;
    candidate->Width *= Scale;
    candidate->Height *= Scale;
  }
  List.push_back(std::move(candidate));
  ++Added;
}

// Every block is classified at full light while its pixels are at hand. Lower thresholds only
// let more blocks through the gates on energy, contrast and edges, and the tests after them
// do not depend on the light, so a block that passed the gates at full light stays as it is;
// only those stopped by a gate where the light is lower are looked at again, with the
// thresholds of their light.
void TLocatorLevel::AnalyzeRegion() {
  for (int32_t row = y0; row <= y1; ++row)
    for (int32_t col = x0; col <= x1; ++col) AnalyzeBlock(col, row);
  // Has to run between the two passes: it reads Brightest of the whole region and sets the Lights
  // the second pass works with.
  MeasureLight();
  for (int32_t row = y0; row <= y1; ++row)
    for (int32_t col = x0; col <= x1; ++col) {
      const size_t index = static_cast<size_t>(row) * bw + col;
      if (Lights[index] < 1.0 && Gated[index]) ClassifyBlock(col, row);
    }
}

// The light changes slowly across a picture, so its local white level is taken from a coarse
// grid of cells (about an eighth of the region's shorter side): a cell's white is the
// brightest pixel of its blocks and of those of the cells around it, so that a cell without
// paper of its own (a grey table, a dark object) takes its neighbours' white, and a block's
// white lies between the whites of the four nearest cell centres (bilinear). Where those all
// reach kFullWhite, the block is analysed with the settings as they are.
void TLocatorLevel::MeasureLight() {
  const int32_t cols = x1 - x0 + 1;
  const int32_t rows = y1 - y0 + 1;
  // A region of 40 x 30 blocks gives cells of 30 / 8 = 3 blocks, so 14 x 10 cells; the counts are
  // rounded up and the last column of cells is narrower.
  const int32_t cell = std::max(std::min(cols, rows) / 8, 1);
  const int32_t cellCols = (cols + cell - 1) / cell;
  const int32_t cellRows = (rows + cell - 1) / cell;
  std::vector<int32_t> white(static_cast<size_t>(cellCols) * cellRows, 0);
  for (int32_t row = y0; row <= y1; ++row)
    for (int32_t col = x0; col <= x1; ++col) {
      int32_t& w = white[static_cast<size_t>((row - y0) / cell) * cellCols + (col - x0) / cell];
      // Blocks without pixels hold -1 and cannot lower the cell's starting value of 0.
      w = std::max<int32_t>(w, Brightest[static_cast<size_t>(row) * bw + col]);
    }
  // The neighbour maximum reads this copy. Working in place would carry a bright cell's white on
  // from cell to cell, well past its direct neighbours.
  const std::vector<int32_t> own = white;
  for (int32_t cy = 0; cy < cellRows; ++cy)
    for (int32_t cx = 0; cx < cellCols; ++cx) {
      int32_t w = 0;
      for (int32_t ny = std::max(cy - 1, 0); ny <= std::min(cy + 1, cellRows - 1); ++ny)
        for (int32_t nx = std::max(cx - 1, 0); nx <= std::min(cx + 1, cellCols - 1); ++nx)
          w = std::max(w, own[static_cast<size_t>(ny) * cellCols + nx]);
      white[static_cast<size_t>(cy) * cellCols + cx] = w;
    }
  // Along each row of blocks the whites of the cell rows above and below it are mixed once;
  // a block mixes the two cells beside it. A block whose four cells reach kFullWhite is in
  // full light whatever the rounding of the mix, and so is a group of such blocks.
  std::vector<double> mixed(static_cast<size_t>(cellCols));
  std::vector<uint8_t> full(static_cast<size_t>(cellCols));
  for (int32_t row = y0; row <= y1; ++row) {
    // Position among the cell centres, in cells.
    const double fy = (row - y0 + 0.5) / cell - 0.5;
    // Floor, not truncation, since the position is negative before the first centre. With cells of
    // 3, row offset 0 gives -0.33, so cy = -1 and ty = 0.67; both clamped rows are then cell 0 and
    // the mix is its own white. Offset 4 gives exactly 1, the centre of cell 1.
    const int32_t cy = int32_t(std::floor(fy));
    const double ty = fy - cy;
    const int32_t above = std::clamp(cy, 0, cellRows - 1);
    const int32_t below = std::clamp(cy + 1, 0, cellRows - 1);
    for (int32_t cx = 0; cx < cellCols; ++cx) {
      const int32_t a = white[static_cast<size_t>(above) * cellCols + cx];
      const int32_t b = white[static_cast<size_t>(below) * cellCols + cx];
      mixed[cx] = a * (1 - ty) + b * ty;
      full[cx] = a >= kFullWhite && b >= kFullWhite;
    }
    for (int32_t col = x0; col <= x1; ++col) {
      const double fx = (col - x0 + 0.5) / cell - 0.5;
      const int32_t cx = int32_t(std::floor(fx));
      const double tx = fx - cx;
      const int32_t left = std::clamp(cx, 0, cellCols - 1);
      const int32_t right = std::clamp(cx + 1, 0, cellCols - 1);
      const double w = mixed[left] * (1 - tx) + mixed[right] * tx;
      const size_t index = static_cast<size_t>(row) * bw + col;
      const bool fullLight = full[left] && full[right];
      Whites[index] = fullLight ? std::max(w, kFullWhite) : w;
      // A white of 115 gives 0.5, and anything under 57.5 is held at 0.25.
      Lights[index] = fullLight ? 1.0 : LightOfWhite(w);
    }
  }
}

// Visits the region row by row, so group numbers follow the position of each group's first block.
// Blocks already taken by a fill are skipped.
void TLocatorLevel::GroupRegion() {
  for (int32_t row = y0; row <= y1; ++row)
    for (int32_t col = x0; col <= x1; ++col) {
      const int32_t block = row * bw + col;
      if (Kinds[block] != bkNone && Labels[block] == 0) GroupBlocks(block);
    }
  // Filled once the number of groups is final, with each group its own root, which FindGroupRoot
  // relies on.
  Parent.resize(Groups.size());
  for (size_t i = 0; i < Parent.size(); ++i) Parent[i] = static_cast<int32_t>(i);
  MergeGroups();
}

// Filters, scores and orders the groups, then builds candidates from the best down until the
// level's quota is reached.
void TLocatorLevel::EmitCandidates() {
  size_t kept = 0;
  for (size_t i = 0; i < Groups.size(); ++i) {
    TCandidate& g = Groups[i];
    // This also removes the groups merged into others, whose count is 0. Matrix groups further
    // need four blocks and a box of at least 2 x 2.
    bool stays = g.Count >= 3;
    if (stays && g.Kind == bkMatrix)
      stays = g.Count >= 4 && g.MaxCol - g.MinCol >= 1 && g.MaxRow - g.MinRow >= 1;
    if (!stays) continue;
    g.Brightness = GroupBrightness(g);
    g.White = GroupWhite(g);
    // Set before the scoring loop, since the score is taken back to full light by this factor.
    g.Light = LightOfWhite(g.White);
    // Compacts in place: kept never exceeds i, so no record still to be examined is overwritten.
    Groups[kept++] = g;
  }
  Groups.resize(kept);

  // This exchange order settles ties between equal scores.
  std::vector<double> scores(kept);
  for (size_t i = 0; i < kept; ++i) scores[i] = GroupScore(Groups[i]);
  // Written as i + 1 < kept because kept is unsigned, and kept - 1 would wrap around when no group
  // remains.
  for (size_t i = 0; i + 1 < kept; ++i)
    for (size_t j = i + 1; j < kept; ++j)
      if (scores[i] < scores[j]) {
        std::swap(Groups[i], Groups[j]);
        std::swap(scores[i], scores[j]);
      }

  // A candidate AddCandidate rejects does not raise Added, so a lower-scoring group can still take
  // its place.
  for (size_t i = 0; i < kept && Added < Settings.MaxCandidates(); ++i) {
    const TCandidate& g = Groups[i];
    auto candidate = std::make_unique<TGstBarcodeCandidateItem>();
    candidate->Kind = g.Kind == bkLinear ? gbcLinear : gbcMatrix;
    // Right and Bottom are exclusive: columns 2..4 with blocks of 16 give Left 32 and Right 80.
    candidate->Bounds = {g.MinCol * bs, g.MinRow * bs, (g.MaxCol + 1) * bs, (g.MaxRow + 1) * bs};
    // Fills the centre, size and angle, so it has to come before AddCandidate, which tests and
    // scales the finished candidate.
    CandidateGeometry(g, *candidate);
    candidate->Score = scores[i];
    candidate->Brightness = g.Brightness;
    candidate->White = g.White;
    candidate->BlockCount = g.Count;
    candidate->Scale = Scale;
    AddCandidate(std::move(candidate));
  }
}

// The order is fixed, as each step works on what the one before left in the shared arrays. A level
// that cannot form a grid adds nothing to the list.
void TLocatorLevel::Run() {
  if (!SetUpGrid()) return;
  AnalyzeRegion();
  GroupRegion();
  EmitCandidates();
}

// The working state lasts for this one call; what remains afterwards are the candidates appended
// to the list.
void AnalyzeLevel(const TGstBarcodeLocator& settings, const TGstLumaImage& image, int32_t scale,
                  TGstBarcodeCandidateList& list) {
  TLocatorLevel level(settings, image, scale, list);
  level.Run();
}

}  // namespace flumari
