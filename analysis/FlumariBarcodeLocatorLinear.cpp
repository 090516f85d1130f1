// Refinement of bars candidates: the precise reading direction, a straight grid across the
// bars, and the codes found in it (exact corners, or one piece per code side by side).
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/FlumariBarcodeLocatorInternal.h"

namespace flumari {

namespace {

// Finds linear codes inside a candidate and gives them exact corners. RefineLinear measures the
// reading direction from gradients, lays an upright grid along it, has FindBarCodes binarise and
// scan that grid, then maps the cell ranges found back to image corners. The scan narrows step by
// step: rows with enough bars that agree with a neighbour form runs, runs split where the bar
// density changes, and the columns of each part are cut at wide gaps. The grid carries its own
// origin, axes and step, so it must be sampled before it is binarised, and cell positions can be
// turned into image points at any later time.
constexpr double kPi = kLocatorPi;
// Doubles near 2^52 are exactly 1 apart, so adding this value leaves no room for a fraction and
// the addition itself does the rounding. It relies on strict floating-point evaluation; a build
// that lets the compiler reorder arithmetic would cancel the pair and lose the rounding.
constexpr double kRoundShift = 4503599627370496.0;  // 2^52

// The per-row and per-column state of one FindBarCodes call.
class BarsCodeFinder {
 public:
  // Both references are kept, so the grid and the result list must outlive the finder. The grid
  // must already be binarised, because just its Dark cells are read here.
  BarsCodeFinder(const TGstBarsGrid& grid, TGstBarsCodeArray& codes) : Grid(grid), Codes(codes) {}

  void Run() {
    const int32_t rows = Grid.Rows;
    const int32_t cols = Grid.Cols;
    Trans.assign(rows, 0);
    DarkCount.assign(rows, 0);
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* dark = Row(r);
      int32_t trans = 0;
      // Reads column 0 unconditionally, so the grid needs at least one column; FindBarCodes turns
      // away grids narrower than 3.
      int32_t count = dark[0] ? 1 : 0;
      for (int32_t c = 1; c < cols; ++c) {
        if (dark[c] != dark[c - 1]) ++trans;
        if (dark[c]) ++count;
      }
      Trans[r] = trans;
      DarkCount[r] = count;
    }
    // Linked[i] joins rows i - 1 and i; there is no link before row 0 or after the last row.
    Linked.assign(rows + 1, 0);
    // The array has one entry more than there are rows, which lets the next loop read Linked[i +
    // 1] for the last row without a bounds test.
    for (int32_t i = 1; i < rows; ++i)
      Linked[i] = Trans[i] >= 12 && Trans[i - 1] >= 12 && RowsMatch(i, i - 1);
    Good.assign(rows, 0);
    // Twelve colour changes mean at least six bars in the row. A busy row that resembles neither
    // neighbour, such as one through text or texture, is still rejected.
    for (int32_t i = 0; i < rows; ++i) Good[i] = Trans[i] >= 12 && (Linked[i] || Linked[i + 1]);

    int32_t row = 0;
    while (row < rows) {
      if (!Good[row]) {
        ++row;
        continue;
      }
      int32_t end = row;
      for (;;) {
        // The adjacent row is tried before the one after it, so a gap of two bad rows ends the
        // run: with rows 5 to 9 good, 10 bad and 11 good the run goes on, but with 10 and 11 both
        // bad it ends at 9.
        if (end + 1 < rows && Good[end + 1])
          end += 1;
        else if (end + 2 < rows && Good[end + 2])
          end += 2;  // a single bad row is bridged
        else
          break;
      }
      SplitRun(row, end);
      row = end + 1;
    }
  }

 private:
  const uint8_t* Row(int32_t r) const {
    return Grid.Dark.data() + static_cast<size_t>(r) * static_cast<size_t>(Grid.Cols);
  }

  // Allows a shift of one column either way, so that bars slightly slanted against the grid, or
  // with ragged edges, still agree from row to row.
  bool DarkNear(int32_t row, int32_t col) const {
    const uint8_t* dark = Row(row);
    if (dark[col]) return true;
    if (col > 0 && dark[col - 1]) return true;
    return col + 1 < Grid.Cols && dark[col + 1];
  }

  // Dark cells of both rows are checked against the other row, so a sparse row cannot match a
  // nearly black one just by being covered by it. With 30 and 34 dark cells the total is 64, and
  // at least 52 must have a counterpart. Two rows without ink do not match.
  bool RowsMatch(int32_t a, int32_t b) const {
    const uint8_t* darkA = Row(a);
    const uint8_t* darkB = Row(b);
    int32_t count = 0;
    int32_t matched = 0;
    for (int32_t c = 0; c < Grid.Cols; ++c) {
      if (darkA[c]) {
        ++count;
        if (DarkNear(b, c)) ++matched;
      }
      if (darkB[c]) {
        ++count;
        if (DarkNear(a, c)) ++matched;
      }
    }
    return count > 0 && matched >= 0.8 * count;
  }

  // Both measures must lie within 15 percent of the mean: for a mean of 40 changes, 34 to 46 pass.
  bool MatchesRunMean(int32_t row, double meanTrans, double meanDark) const {
    return std::fabs(Trans[row] - meanTrans) <= 0.15 * meanTrans &&
           std::fabs(DarkCount[row] - meanDark) <= 0.15 * meanDark;
  }

  // Counts dark runs between c0 and c1 inclusive, not colour changes. A bar already under way at
  // c0 counts as one, so the result does not depend on what lies left of the span.
  int32_t RowTransitions(int32_t row, int32_t c0, int32_t c1) const {
    if (c1 < c0) return 0;
    const uint8_t* dark = Row(row);
    int32_t runs = 0;
    for (int32_t c = c0; c <= c1; ++c)
      if (dark[c] && (c == c0 || !dark[c - 1])) ++runs;
    return runs;
  }

  // Splits one run of rows into parts of similar bar density.
  void SplitRun(int32_t first, int32_t last) {
    int32_t partStart = first;
    double sumTrans = Trans[first];
    double sumDark = DarkCount[first];
    int32_t taken = 1;
    for (int32_t row = first + 1; row <= last; ++row) {
      const double meanTrans = sumTrans / taken;
      const double meanDark = sumDark / taken;
      if (MatchesRunMean(row, meanTrans, meanDark)) {
        sumTrans += Trans[row];
        sumDark += DarkCount[row];
        // The next row is compared with the same means, so it is accepted on the following turn
        // and the skipped row ends up between two members of the part. Two odd rows in succession
        // start a new part, as does an odd row at the very end.
        ++taken;
      } else if (row + 1 <= last && MatchesRunMean(row + 1, meanTrans, meanDark)) {
        // An odd row between two matching ones stays in the part, outside the means.
      } else {
        // The part ends before the current row, which then seeds the next part and its means. A
        // part that comes out too short is dropped by the height test in FindRunCodes.
        FindRunCodes(partStart, row - 1);
        partStart = row;
        sumTrans = Trans[row];
        sumDark = DarkCount[row];
        taken = 1;
      }
    }
    FindRunCodes(partStart, last);
  }

  // Column range with both ends included, so its width is End - Start + 1.
  struct Span {
    int32_t Start;
    int32_t End;
  };

  void FindRunCodes(int32_t first, int32_t last) {
    const int32_t rows = last - first + 1;
    if (rows < 4) return;
    const int32_t mid = (first + last) / 2;
    const int32_t cols = Grid.Cols;

    // Ink is summed down the whole part, so a column still counts as part of the code when dirt or
    // a gap hides a bar in some of the rows.
    ColDark.assign(cols, 0);
    for (int32_t r = first; r <= last; ++r) {
      const uint8_t* dark = Row(r);
      for (int32_t c = 0; c < cols; ++c) ColDark[c] += dark[c];
    }

    Widths.clear();
    const uint8_t* midRow = Row(mid);
    int32_t lastChange = -1;
    for (int32_t c = 1; c < cols; ++c) {
      if (midRow[c] == midRow[c - 1]) continue;
      // A width is recorded between two changes, which leaves out the stretches at the left and
      // right ends of the row; their true width is unknown or belongs to the margin.
      if (lastChange >= 0) Widths.push_back(c - lastChange);
      lastChange = c;
    }
    const int32_t widthCount = static_cast<int32_t>(Widths.size());
    if (widthCount < 13) return;
    SortCounts(Widths, widthCount);
    // The width a tenth of the way up the sorted list stands for the narrowest bar or space; the
    // plain minimum would follow a single speck. With 59 widths this is the entry at index 5. If
    // it is 2 columns, a gap of 18 separates two codes.
    const int32_t module = std::max(Widths[widthCount / 10], 1);
    const int32_t quiet = std::max(9 * module, 3);

    Spans.clear();
    const double inkedLevel = 0.1 * rows;
    bool open = false;
    int32_t start = 0;
    int32_t end = 0;
    int32_t gap = 0;
    // Runs one step past the last column so that a span still open at the grid's edge is closed.
    // The test c < cols comes first to keep ColDark from being read out of range.
    for (int32_t c = 0; c <= cols; ++c) {
      const bool inked = c < cols && ColDark[c] >= inkedLevel;
      if (inked) {
        if (!open) {
          open = true;
          start = c;
        }
        // The end moves on inked columns alone, so the light columns counted in the gap never
        // become part of the span.
        end = c;
        gap = 0;
      } else if (open) {
        ++gap;
        if (gap >= quiet || c == cols) {
          Spans.push_back({start, end});
          open = false;
        }
      }
    }

    // Short spans (a guard pattern cut off, an add-on) join the nearer neighbour.
    constexpr int32_t kNone = std::numeric_limits<int32_t>::max();
    const int64_t reach = 3 * static_cast<int64_t>(quiet);
    size_t index = 0;
    while (index < Spans.size()) {
      // Taken by value, because the erase calls below move the elements.
      const Span span = Spans[index];
      if (Spans.size() > 1 && RowTransitions(mid, span.Start, span.End) < 13) {
        const int32_t gapBefore = index > 0 ? span.Start - Spans[index - 1].End - 1 : kNone;
        const int32_t gapAfter =
            index + 1 < Spans.size() ? Spans[index + 1].Start - span.End - 1 : kNone;
        // A tie goes to the left neighbour. The first span cannot come in here: with a second span
        // present its gapBefore is kNone and its gapAfter is smaller, so index - 1 and the
        // decrement stay in range.
        if (gapAfter >= gapBefore && gapBefore <= reach) {
          Spans[index - 1].End = span.End;
          Spans.erase(Spans.begin() + static_cast<ptrdiff_t>(index));
          --index;  // the grown span is looked at again
          continue;
        }
        if (gapAfter < gapBefore && gapAfter <= reach) {
          // After the erase the same index refers to the grown right neighbour, so it is examined
          // next without advancing. Every merge removes a span, which bounds the loop.
          Spans[index + 1].Start = span.Start;
          Spans.erase(Spans.begin() + static_cast<ptrdiff_t>(index));
          continue;
        }
      }
      ++index;
    }

    for (const Span& s : Spans) {
      // Spans that stayed short after merging are dropped here, as are flat ones: a span 200
      // columns wide needs at least 24 rows.
      if (RowTransitions(mid, s.Start, s.End) >= 13 &&
          rows >= std::max(0.12 * (s.End - s.Start + 1), 4.0))
        Codes.push_back(TGstBarsCode{s.Start, s.End, first, last});
    }
  }

  const TGstBarsGrid& Grid;
  TGstBarsCodeArray& Codes;
  TGstCountArray Trans;
  TGstCountArray DarkCount;
  // ColDark, Widths and Spans are scratch space refilled by every FindRunCodes call; Trans and
  // DarkCount hold for the whole scan.
  TGstCountArray ColDark;
  TGstCountArray Widths;
  std::vector<uint8_t> Linked;
  std::vector<uint8_t> Good;
  std::vector<Span> Spans;
};

}  // namespace

// Sums in double, so large corner coordinates cannot overflow, and the mean keeps its fraction.
TGstQuadCentre QuadCentre(const TGstQuad& quad) {
  double x = 0.0;
  double y = 0.0;
  for (const TGstPoint& p : quad) {
    x += p.X;
    y += p.Y;
  }
  return TGstQuadCentre{x / 4.0, y / 4.0};
}

// Projects the corners on the axis at the given angle (u) and the one perpendicular to it (v),
// both relative to (cx, cy). The caller passes the cosine and sine, which must belong to the same
// angle.
void QuadExtent(const TGstQuad& quad, double cx, double cy, double cosA, double sinA,
                double& minU, double& maxU, double& minV, double& maxV) {
  minU = minV = std::numeric_limits<double>::infinity();
  maxU = maxV = -std::numeric_limits<double>::infinity();
  for (const TGstPoint& p : quad) {
    const double u = (p.X - cx) * cosA + (p.Y - cy) * sinA;
    const double v = (p.Y - cy) * cosA - (p.X - cx) * sinA;
    minU = std::min(minU, u);
    maxU = std::max(maxU, u);
    minV = std::min(minV, v);
    maxV = std::max(maxV, v);
  }
}

TGstBoundsRect QuadBounds(const TGstQuad& quad) {
  TGstBoundsRect r{quad[0].X, quad[0].Y, quad[0].X, quad[0].Y};
  for (const TGstPoint& p : quad) {
    r.Left = std::min(r.Left, p.X);
    r.Top = std::min(r.Top, p.Y);
    r.Right = std::max(r.Right, p.X);
    r.Bottom = std::max(r.Bottom, p.Y);
  }
  // One past the greatest corner; a corner at the very end of the range stays there.
  if (r.Right < std::numeric_limits<int32_t>::max()) ++r.Right;
  if (r.Bottom < std::numeric_limits<int32_t>::max()) ++r.Bottom;
  return r;
}

// Copies the measured qualities but no geometry: kind, angle, centre, size, corners and bounds are
// left for the caller to set.
void CopyCandidateMeasures(const TGstBarcodeCandidateItem& from, TGstBarcodeCandidateItem& to) {
  to.Score = from.Score;
  to.Brightness = from.Brightness;
  to.Sharpness = from.Sharpness;
  to.Coherence = from.Coherence;
  to.BlockCount = from.BlockCount;
  to.Scale = from.Scale;
  to.White = from.White;
}

// Sums products of Scharr gradients over the candidate and takes the axis along which brightness
// changes most, which for bars is the direction across them. Squared terms make dark-to-light and
// light-to-dark edges add up instead of cancelling. An empty image or one without any gradient
// gives back the candidate's own angle.
double LinearAngle(const TGstLumaImage& image, const TGstBarcodeCandidateItem& candidate) {
  const double a = candidate.Angle;
  if (image.IsEmpty()) return a;
  const int32_t hw = std::max(RoundToInt(candidate.Width * 0.5), 1);
  // Keeps the work near 40000 samples: a half width of 100 gives 201 samples per line and at most
  // 199 lines, spread evenly over the height. At least one line remains, so the division for the
  // spacing is sound.
  const int64_t perLine = std::max<int64_t>(40000 / (2 * static_cast<int64_t>(hw) + 1), 1);
  const int32_t lines =
      static_cast<int32_t>(std::min<int64_t>(perLine, std::max(RoundToInt(candidate.Height), 1)));
  const double spacing = candidate.Height / lines;
  const double cosA = std::cos(a);
  const double sinA = std::sin(a);
  const int32_t stride = image.Stride;
  int64_t sxx = 0;
  int64_t syy = 0;
  int64_t sxy = 0;
  for (int32_t k = 0; k < lines; ++k) {
    const double v = (k + 0.5) * spacing - candidate.Height * 0.5;
    for (int32_t u = -hw; u <= hw; ++u) {
      const double fx = NearestEven(u * cosA + candidate.CenterX - v * sinA);
      const double fy = NearestEven(v * cosA + u * sinA + candidate.CenterY);
      // Leaves a border of one pixel for the 3 by 3 gradient window. Written as a negated test so
      // that NaN positions are skipped too.
      if (!(fx >= 1.0 && fy >= 1.0 && fx <= image.Width - 2.0 && fy <= image.Height - 2.0))
        continue;
      const uint8_t* p = image.Pixels.data() + static_cast<size_t>(fy) * stride +
                         static_cast<size_t>(fx);
      const uint8_t* up = p - stride;
      const uint8_t* down = p + stride;
      const int32_t gx = 3 * (up[1] - up[-1]) + 10 * (p[1] - p[-1]) + 3 * (down[1] - down[-1]);
      const int32_t gy = 3 * (down[-1] - up[-1]) + 10 * (down[0] - up[0]) + 3 * (down[1] - up[1]);
      sxx += static_cast<int64_t>(gx) * gx;
      syy += static_cast<int64_t>(gy) * gy;
      sxy += static_cast<int64_t>(gx) * gy;
    }
  }
  if (sxx + syy <= 0) return a;
  // The sums describe twice the angle, hence the halving, and the result is known only up to a
  // half turn. The loops pick the equivalent nearest the old angle, so the reading direction does
  // not flip: with 3.0 before and 0 measured, the result is pi.
  double theta = std::atan2(2.0 * static_cast<double>(sxy), static_cast<double>(sxx - syy)) / 2.0;
  while (theta - a > kPi / 2) theta -= kPi;
  while (a - theta > kPi / 2) theta += kPi;
  return theta;
}

// Turns the rectangle about its centre and enlarges it until it holds its former corners. A 100 by
// 20 rectangle turned by 10 degrees becomes about 102 by 37. The corners must be fetched before
// the fields are overwritten.
void SetCandidateAngle(TGstBarcodeCandidateItem& candidate, double angle) {
  const TGstQuad corners = CandidateCorners(candidate);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  double maxU = 0.0;
  double maxV = 0.0;
  for (const TGstPoint& p : corners) {
    const double dx = p.X - candidate.CenterX;
    const double dy = p.Y - candidate.CenterY;
    maxU = std::max(maxU, std::fabs(dx * c + dy * s));
    maxV = std::max(maxV, std::fabs(dy * c - dx * s));
  }
  candidate.Angle = angle;
  candidate.Width = 2.0 * maxU;
  candidate.Height = 2.0 * maxV;
}

// The origin is the image position of column 0 on the centre row, not a corner of the grid. Cells
// outside the image read as white (255), so a grid may hang over the edge without producing ink
// there. Dark is merely cleared; BinarizeGrid fills it.
void SampleBarsGrid(const TGstLumaImage& image, int32_t cols, int32_t halfRowsBefore,
                    int32_t halfRowsAfter, TGstBarsGrid& grid, double originX, double originY,
                    double cosA, double sinA, double step) {
  grid.Cols = cols;
  grid.Rows = halfRowsBefore + halfRowsAfter + 1;
  grid.CenterRow = halfRowsBefore;
  grid.Step = step;
  grid.OriginX = originX;
  grid.OriginY = originY;
  grid.AlongX = cosA;
  grid.AlongY = sinA;
  grid.AcrossX = -sinA;
  grid.AcrossY = cosA;
  const size_t cells = static_cast<size_t>(grid.Cols) * static_cast<size_t>(grid.Rows);
  grid.Pixels.assign(cells, 0);
  grid.Dark.assign(cells, 0);
  const bool empty = image.IsEmpty();
  const double width = empty ? 0.0 : image.Width;
  const double height = empty ? 0.0 : image.Height;
  // The along terms of every column once; each cell adds its row's across term, which is the
  // cell formula evaluated in the same order.
  std::vector<double> baseX(static_cast<size_t>(grid.Cols));
  std::vector<double> baseY(static_cast<size_t>(grid.Cols));
  for (int32_t col = 0; col < grid.Cols; ++col) {
    const double along = col * step;
    baseX[col] = originX + along * grid.AlongX;
    baseY[col] = originY + along * grid.AlongY;
  }
  uint8_t* out = grid.Pixels.data();
  const uint8_t* pixels = empty ? nullptr : image.Pixels.data();
  const size_t stride = empty ? 0 : static_cast<size_t>(image.Stride);
  for (int32_t row = 0; row < grid.Rows; ++row) {
    const double across = (row - grid.CenterRow) * step;
    const double acrossX = across * grid.AcrossX;
    const double acrossY = across * grid.AcrossY;
    for (int32_t col = 0; col < grid.Cols; ++col) {
      const double px = baseX[col] + acrossX;
      const double py = baseY[col] + acrossY;
      uint8_t value = 255;
      // Below -0.5 a position rounds to a negative column or row, from -0.5 to 0 it rounds to
      // 0, and above 0 adding and taking away 2^52 rounds it to nearest, halves to even (NaN
      // fails the first test).
      if (px >= -0.5 && py >= -0.5) {
        const double x = px > 0.0 ? (px + kRoundShift) - kRoundShift : 0.0;
        const double y = py > 0.0 ? (py + kRoundShift) - kRoundShift : 0.0;
        // Compared after rounding, since rounding can step over the edge: in an image 100 wide,
        // 99.5 becomes 100 and stays white, while 98.5 becomes 98. For an empty image both limits
        // are 0, so the null pixel pointer is never read.
        if (x < width && y < height)
          value = pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x)];
      }
      *out++ = value;
    }
  }
}

void BuildBarsGrid(const TGstLumaImage& image, TGstBarsGrid& grid, double cx, double cy,
                   double angle, double width, double height, double marginAlong,
                   double marginAcross, double step) {
  if (step < 1.0) step = 1.0;
  const double n = (2.0 * marginAlong + width) / step * ((2.0 * marginAcross + height) / step);
  // Limits the grid to about 200000 cells by coarsening the step: 800000 cells at step 1 become
  // 200000 at step 2. Callers must therefore read the step from the grid and not assume the one
  // they asked for.
  if (n > 200000.0) step = step * std::sqrt(n / 200000.0);
  const int32_t cols = std::max(RoundToInt((2.0 * marginAlong + width) / step), 3);
  const int32_t half = std::max(RoundToInt((height * 0.5 + marginAcross) / step), 1);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // Steps back half the distance between the first and last column, so that the middle of the
  // columns falls on the centre: 101 columns at step 1 start 50 pixels before it. Rows need no
  // such shift, as there are equally many on both sides of the centre row.
  const double originX = cx - (cols - 1) * c * step * 0.5;
  const double originY = cy - (cols - 1) * s * step * 0.5;
  SampleBarsGrid(image, cols, half, half, grid, originX, originY, c, s, step);
}

// Applies the formula used for sampling, but accepts fractional cells, which is how GridQuad
// addresses cell edges.
TGstPoint GridToImage(const TGstBarsGrid& grid, double col, double row) {
  const double along = col * grid.Step;
  const double across = (row - grid.CenterRow) * grid.Step;
  return TGstPoint{RoundToInt(grid.OriginX + along * grid.AlongX + across * grid.AcrossX),
                   RoundToInt(grid.OriginY + along * grid.AlongY + across * grid.AcrossY)};
}

bool GridDark(const TGstBarsGrid& grid, int32_t row, int32_t col) {
  if (row < 0 || row >= grid.Rows || col < 0 || col >= grid.Cols) return false;
  return grid.Dark[static_cast<size_t>(row) * grid.Cols + col] != 0;
}

// Sets the threshold midway between the level reached by the darkest tenth of the cells and that
// reached by the lightest tenth, so a few extreme pixels have no say. Levels 40 and 220 give 130,
// and cells below 130 are dark. When the levels lie closer than minSpread it returns false and
// leaves Dark as it was; this also happens when ink covers less than a tenth of an otherwise even
// grid.
bool BinarizeGrid(TGstBarsGrid& grid, int32_t minSpread) {
  const size_t cells = static_cast<size_t>(grid.Cols) * static_cast<size_t>(grid.Rows);
  if (grid.Cols <= 0 || grid.Rows <= 0 || grid.Pixels.size() < cells) return false;
  // Four interleaved counts, so that runs of one value (white, mostly) do not wait on each
  // other's increments.
  int64_t partial[4][256] = {};
  const uint8_t* pixels = grid.Pixels.data();
  size_t i = 0;
  for (; i + 4 <= cells; i += 4) {
    ++partial[0][pixels[i]];
    ++partial[1][pixels[i + 1]];
    ++partial[2][pixels[i + 2]];
    ++partial[3][pixels[i + 3]];
  }
  for (; i < cells; ++i) ++partial[0][pixels[i]];
  int64_t histogram[256];
  for (int v = 0; v < 256; ++v)
    histogram[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
  const int64_t q = static_cast<int64_t>(cells) / 10;
  int32_t lo = 0;
  for (int64_t count = 0; lo <= 255; ++lo) {
    count += histogram[lo];
    if (count >= q) break;
  }
  lo = std::min(lo, 255);
  int32_t hi = 255;
  for (int64_t count = 0; hi >= 0; --hi) {
    count += histogram[hi];
    if (count >= q) break;
  }
  hi = std::max(hi, 0);
  if (hi - lo < minSpread) return false;
  const int32_t threshold = (lo + hi + 1) / 2;
  grid.Dark.resize(cells);
  uint8_t* dark = grid.Dark.data();
  for (size_t k = 0; k < cells; ++k) dark[k] = pixels[k] < threshold ? 1 : 0;
  return true;
}

// Cell indices name cell centres, so half a cell is added on every side to reach the outer edges:
// columns 10 to 19 span 9.5 to 19.5. The corners run round the code, beginning at its first column
// and row.
TGstQuad GridQuad(const TGstBarsGrid& grid, const TGstBarsCode& code) {
  return TGstQuad{GridToImage(grid, code.StartCol - 0.5, code.StartRow - 0.5),
                  GridToImage(grid, code.EndCol + 0.5, code.StartRow - 0.5),
                  GridToImage(grid, code.EndCol + 0.5, code.EndRow + 0.5),
                  GridToImage(grid, code.StartCol - 0.5, code.EndRow + 0.5)};
}

// Insertion sort, in place, of the first n entries; n is cut to the size of the list. Its time
// grows with the square of n, which suits the short lists of bar widths.
void SortCounts(TGstCountArray& counts, int32_t n) {
  n = std::min<int32_t>(n, static_cast<int32_t>(counts.size()));
  for (int32_t i = 1; i < n; ++i) {
    const int32_t value = counts[i];
    int32_t j = i - 1;
    while (j >= 0 && counts[j] > value) {
      counts[j + 1] = counts[j];
      --j;
    }
    counts[j + 1] = value;
  }
}

// Rewrites the grid's Dark cells and empties the list first, so a failed call leaves no earlier
// codes behind.
int32_t FindBarCodes(TGstBarsGrid& grid, int32_t minSpread, TGstBarsCodeArray& codes) {
  codes.clear();
  if (grid.Cols < 3 || grid.Rows < 3 || !BinarizeGrid(grid, minSpread)) return 0;
  BarsCodeFinder finder(grid, codes);
  finder.Run();
  return static_cast<int32_t>(codes.size());
}

int32_t RefineLinear(const TGstLumaImage& image, TGstBarcodeCandidateItem& candidate,
                     int32_t blockSize, int32_t minSpread,
                     TGstBarcodeCandidateList& pieces) {
  const double s = std::max(candidate.Scale, 1);
  const double bs = blockSize;
  // The angle has to be settled before the grid is built, since the grid takes its direction and
  // its extent from the updated candidate.
  SetCandidateAngle(candidate, LinearAngle(image, candidate));
  TGstBarsGrid grid;
  BuildBarsGrid(image, grid, candidate.CenterX, candidate.CenterY, candidate.Angle,
                candidate.Width, candidate.Height, bs * s, bs * s, 1.0);
  TGstBarsCodeArray codes;
  FindBarCodes(grid, minSpread, codes);

  std::vector<TGstQuad> retained;
  for (const TGstBarsCode& code : codes) {
    const TGstQuad q = GridQuad(grid, code);
    const TGstQuadCentre centre = QuadCentre(q);
    // The grid reaches one scaled block past the candidate on every side and can pick up a
    // neighbouring code, so codes centred outside the candidate are dropped.
    if (CandidateContains(candidate, centre.X, centre.Y)) retained.push_back(q);
  }
  if (retained.size() == 1) {
    // A single code refines the candidate itself and adds no piece. With none, the candidate keeps
    // its new angle and size but gets no corners from here; the returned count tells the caller
    // which case applied.
    candidate.Corners = retained[0];
    candidate.HasCorners = true;
  } else if (retained.size() >= 2) {
    const double c = std::cos(candidate.Angle);
    const double sn = std::sin(candidate.Angle);
    for (const TGstQuad& q : retained) {
      auto piece = std::make_unique<TGstBarcodeCandidateItem>();
      piece->Kind = gbcLinear;
      piece->Angle = candidate.Angle;
      const TGstQuadCentre centre = QuadCentre(q);
      piece->CenterX = centre.X;
      piece->CenterY = centre.Y;
      double minU = 0, maxU = 0, minV = 0, maxV = 0;
      QuadExtent(q, centre.X, centre.Y, c, sn, minU, maxU, minV, maxV);
      // The extent is widened by one scaled block along the bars' reading direction but by just
      // two scaled pixels across it. With blocks of 16 at scale 2, a code of 200 by 60 gives a
      // piece of 232 by 64.
      piece->Width = bs * s + (maxU - minU);
      piece->Height = 2.0 * s + (maxV - minV);
      piece->Corners = q;
      piece->HasCorners = true;
      CopyCandidateMeasures(candidate, *piece);
      piece->Bounds = QuadBounds(q);
      pieces.push_back(std::move(piece));
    }
  }
  return static_cast<int32_t>(retained.size());
}

}  // namespace flumari
