// Refinement of matrix candidates: the orientation of the module grid, a grid resampled
// along it, and the code regions cut out of it along nearly empty rows and columns.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/FlumariBarcodeLocatorInternal.h"

namespace flumari {

namespace {

constexpr double kPi = kLocatorPi;
constexpr double kFineAngleStep = 0.00873;

// Sampling step that keeps a rectangle's points near `points`.
int32_t SamplingStep(const TGstBoundsRect& rect, double points) {
  const double area = (static_cast<double>(rect.Right) - rect.Left) *
                      (static_cast<double>(rect.Bottom) - rect.Top);
  const double d = std::ceil(std::sqrt(area / points));
  return d >= 1.0 ? (d < 1e9 ? static_cast<int32_t>(d) : 1000000000) : 1;
}

// The code regions of one binarised grid.
class MatrixCodeFinder {
 public:
  MatrixCodeFinder(const TGstBarsGrid& grid, int32_t minSide, TGstBarsCodeArray& regions)
      : Grid(grid), MinSide(minSide), Regions(regions) {}

  int32_t Seen = 0;

  void Run() {
    const int32_t cols = Grid.Cols;
    TGstCountArray histogram(static_cast<size_t>(cols) + 1, 0);
    int32_t runs = 0;
    for (int32_t r = 0; r < Grid.Rows; r += 4) {
      const uint8_t* dark = Row(r);
      int32_t c = 1;
      while (c < cols) {
        if (!dark[c] || dark[c - 1]) {
          ++c;
          continue;
        }
        int32_t end = c;
        while (end + 1 < cols && dark[end + 1]) ++end;
        if (end < cols - 1) {
          ++histogram[end - c + 1];
          ++runs;
        }
        c = end + 1;
      }
    }
    if (runs < 13) return;
    const int32_t limit = runs / 10;
    int32_t module = 1;
    for (int32_t total = 0; module <= cols; ++module) {
      total += histogram[module];
      if (total > limit) break;
    }
    Gap = std::max(2 * module, 3);
    SplitRegion(0, 0, cols - 1, Grid.Rows - 1, true, 3);
  }

 private:
  const uint8_t* Row(int32_t r) const {
    return Grid.Dark.data() + static_cast<size_t>(r) * static_cast<size_t>(Grid.Cols);
  }
  bool Dark(int32_t col, int32_t row) const { return Row(row)[col] != 0; }

  bool RowNearlyEmpty(int32_t row, int32_t x0, int32_t x1) const {
    const int32_t allowed = std::max((x1 - x0 + 1) / 50, 1);
    const uint8_t* dark = Row(row);
    int32_t count = 0;
    for (int32_t x = x0; x <= x1; ++x) count += dark[x];
    return count <= allowed;
  }

  bool ColumnNearlyEmpty(int32_t col, int32_t y0, int32_t y1) const {
    const int32_t allowed = std::max((y1 - y0 + 1) / 50, 1);
    int32_t count = 0;
    for (int32_t y = y0; y <= y1; ++y) count += Dark(col, y);
    return count <= allowed;
  }

  int32_t CountRuns(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool byRows) const {
    int32_t runs = 0;
    if (byRows) {
      for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
          if (Dark(x, y) && (x == x0 || !Dark(x - 1, y))) ++runs;
    } else {
      for (int32_t x = x0; x <= x1; ++x)
        for (int32_t y = y0; y <= y1; ++y)
          if (Dark(x, y) && (y == y0 || !Dark(x, y - 1))) ++runs;
    }
    return runs;
  }

  void AcceptRegion(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t w = x1 - x0 + 1;
    const int32_t h = y1 - y0 + 1;
    const int32_t shorter = std::min(w, h);
    if (shorter < MinSide || std::max(w, h) > 5.0 * shorter) return;
    int64_t dark = 0;
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) dark += Dark(x, y);
    const int64_t area = static_cast<int64_t>(w) * h;
    if (dark * 100 < 30 * area || dark * 100 > 75 * area) return;
    if (CountRuns(x0, y0, x1, y1, true) < 3.0 * h || CountRuns(x0, y0, x1, y1, false) < 3.0 * w) {
      ++Seen;
      return;
    }
    Regions.push_back(TGstBarsCode{x0, x1, y0, y1});
  }

  void TrimRegion(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    while (y0 < y1 && RowNearlyEmpty(y0, x0, x1)) ++y0;
    while (y1 > y0 && RowNearlyEmpty(y1, x0, x1)) --y1;
    AcceptRegion(x0, y0, x1, y1);
  }

  struct Segment {
    int32_t First;
    int32_t Last;
  };

  void SplitRegion(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool byRows, int32_t depth) {
    std::vector<Segment> segments;
    const int32_t from = byRows ? y0 : x0;
    const int32_t to = byRows ? y1 : x1;
    bool open = false;
    int32_t first = 0;
    int32_t last = 0;
    int32_t empty = 0;
    for (int32_t line = from; line <= to + 1; ++line) {
      const bool virtualLine = line > to;
      const bool isEmpty = virtualLine || (byRows ? RowNearlyEmpty(line, x0, x1)
                                                  : ColumnNearlyEmpty(line, y0, y1));
      if (!isEmpty) {
        if (!open) {
          open = true;
          first = line;
        }
        last = line;
        empty = 0;
      } else if (open) {
        ++empty;
        if (empty >= Gap || virtualLine) {
          segments.push_back({first, last});
          open = false;
        }
      }
    }
    for (const Segment& s : segments) {
      if (byRows) {
        if (depth <= 0)
          AcceptRegion(x0, s.First, x1, s.Last);
        else
          SplitRegion(x0, s.First, x1, s.Last, false, depth - 1);
      } else if (segments.size() >= 2 && depth > 0) {
        SplitRegion(s.First, y0, s.Last, y1, true, depth - 1);
      } else if (depth <= 0) {
        AcceptRegion(s.First, y0, s.Last, y1);
      } else {
        TrimRegion(s.First, y0, s.Last, y1);
      }
    }
  }

  const TGstBarsGrid& Grid;
  const int32_t MinSide;
  TGstBarsCodeArray& Regions;
  int32_t Gap = 3;
};

int32_t FindCodes(const TGstBarsGrid& grid, int32_t minSide, TGstBarsCodeArray& regions,
                  int32_t& seen, std::vector<TGstQuadCentre>* cut = nullptr);

// How sharply the ink of a code changes from row to row and column to column of modules
// laid along `angle`: over a rectangle around (cx, cy) of `width` along the angle and
// `height` across it, the ink (255 - luma, bilinear) is summed per line of samples in each
// direction, and the squared differences of neighbouring sums are added. Half-pixel samples
// (coarser for large rectangles, at most about 12000) keep the measure smooth in the angle;
// they sit a quarter pixel off the pixel centres, so that along the image axes they are no
// sharper than at any other angle (on the centres, a code turned a little off an axis would
// be drawn to it).
double ModuleAlignment(const TGstLumaImage& image, double cx, double cy, double angle,
                       double width, double height) {
  if (image.IsEmpty() || !(width > 0.0) || !(height > 0.0)) return 0.0;
  const double step = std::max(0.5, std::sqrt(width * height / 12000.0));
  const int32_t cols = std::max(static_cast<int32_t>(width / step), 2);
  const int32_t rows = std::max(static_cast<int32_t>(height / step), 2);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double originX = std::floor(cx) + 0.25;
  const double originY = std::floor(cy) + 0.25;
  std::vector<double> rowInk(static_cast<size_t>(rows), 0.0);
  std::vector<double> colInk(static_cast<size_t>(cols), 0.0);
  const double maxX = image.Width - 1.001;
  const double maxY = image.Height - 1.001;
  for (int32_t r = 0; r < rows; ++r) {
    const double v = (r - rows / 2) * step;
    for (int32_t k = 0; k < cols; ++k) {
      const double u = (k - cols / 2) * step;
      const double x = originX + u * c - v * s;
      const double y = originY + u * s + v * c;
      double ink = 0.0;  // outside the image: paper
      if (x >= 0.0 && y >= 0.0 && x <= maxX && y <= maxY) {
        const int32_t ix = static_cast<int32_t>(x);
        const int32_t iy = static_cast<int32_t>(y);
        const double fx = x - ix;
        const double fy = y - iy;
        const uint8_t* p = image.Pixels.data() + static_cast<size_t>(iy) * image.Stride + ix;
        const uint8_t* q = p + image.Stride;
        const double top = p[0] * (1 - fx) + p[1] * fx;
        const double bottom = q[0] * (1 - fx) + q[1] * fx;
        ink = 255.0 - (top * (1 - fy) + bottom * fy);
      }
      rowInk[r] += ink;
      colInk[k] += ink;
    }
  }
  double score = 0.0;
  for (size_t i = 1; i < rowInk.size(); ++i)
    score += (rowInk[i] - rowInk[i - 1]) * (rowInk[i] - rowInk[i - 1]);
  for (size_t i = 1; i < colInk.size(); ++i)
    score += (colInk[i] - colInk[i - 1]) * (colInk[i] - colInk[i - 1]);
  return score;
}

double QuadArea(const TGstQuad& q) {
  double twice = 0.0;
  for (int i = 0; i < 4; ++i) {
    const TGstPoint& a = q[i];
    const TGstPoint& b = q[(i + 1) % 4];
    twice += static_cast<double>(a.X) * b.Y - static_cast<double>(b.X) * a.Y;
  }
  return std::fabs(twice) / 2.0;
}

bool TouchesBorder(const TGstBarsGrid& grid, const TGstBarsCode& r) {
  return r.StartCol == 0 || r.StartRow == 0 || r.EndCol == grid.Cols - 1 ||
         r.EndRow == grid.Rows - 1;
}

// The working state of one RefineMatrix call.
class MatrixRefiner {
 public:
  MatrixRefiner(const TGstLumaImage& image, const TGstBarcodeCandidateItem& candidate,
                int32_t blockSize, int32_t minSpread)
      : Image(image), Candidate(candidate), MinSpread(minSpread) {
    Margin = static_cast<double>(blockSize) * std::max(candidate.Scale, 1);
    GridMargin = Margin;
    const TGstBoundsRect& b = candidate.Bounds;
    CX = (static_cast<double>(b.Left) + b.Right) / 2.0;
    CY = (static_cast<double>(b.Top) + b.Bottom) / 2.0;
    BW = static_cast<double>(b.Right) - b.Left;
    BH = static_cast<double>(b.Bottom) - b.Top;
  }

  const TGstLumaImage& Image;
  const TGstBarcodeCandidateItem& Candidate;
  const int32_t MinSpread;
  double Margin = 0;
  double GridMargin = 0;  // of the grids over the candidate's bounds
  double CX = 0, CY = 0, BW = 0, BH = 0;
  double MeasuredAngle = 0;
  bool Trusted = false;
  double Chosen = 0;
  TGstBarsGrid Trial;
  TGstBarsGrid Best;

  // Where a grid is laid: centre and extent along and across its angle.
  struct GridFrame {
    double CX = 0, CY = 0, Width = 0, Height = 0;
  };

  bool GridInFrame(double angle, const GridFrame& frame, double margin) {
    BuildBarsGrid(Image, Trial, frame.CX, frame.CY, angle, frame.Width, frame.Height, margin,
                  margin, 1.0);
    return BinarizeGrid(Trial, MinSpread);
  }

  bool GridAtAngle(double angle) {
    const double c = std::fabs(std::cos(angle));
    const double s = std::fabs(std::sin(angle));
    const GridFrame bounds{CX, CY, BW * c + BH * s, BW * s + BH * c};
    if (GridInFrame(angle, bounds, GridMargin)) return true;
    // Turned near a diagonal, the box around the bounds is mostly quiet zone, and a code
    // inking less than a tenth of it cannot be binarised; the candidate's own rectangle,
    // turned to the angle, holds the same code with far less margin.
    const GridFrame own = OwnFrame(angle);
    if (own.Width >= bounds.Width && own.Height >= bounds.Height) return false;
    return GridInFrame(angle, own, GridMargin);
  }

  // A code may reach past the group's blocks by more than the margin: the blocks along its
  // edge hold mostly quiet zone and fail the matrix test. Its region on the chosen grid then
  // touches the grid's border (`cut` holds the centres of such regions, from FindCodes),
  // where the border ink would be cleared and the code cut short. So the grid is laid again with a margin of
  // three blocks; when that grid holds a region off its border over a cut region, it becomes
  // the best grid, and the wider margin holds for the grids laid after it.
  bool ReachOverCutCode(int32_t minSide, const std::vector<TGstQuadCentre>& cut) {
    if (cut.empty()) return false;
    const double before = GridMargin;
    GridMargin = 3.0 * Margin;
    if (GridAtAngle(Chosen)) {
      TGstBarsCodeArray regions;
      int32_t seen = 0;
      FindMatrixCodes(Trial, minSide, regions, seen);
      for (const TGstBarsCode& r : regions) {
        if (TouchesBorder(Trial, r)) continue;
        const TGstQuad q = GridQuad(Trial, r);
        if (std::any_of(cut.begin(), cut.end(),
                        [&](const TGstQuadCentre& c) { return QuadContains(q, c.X, c.Y); })) {
          TakeTrial(Chosen);
          return true;
        }
      }
    }
    GridMargin = before;
    return false;
  }

  // The candidate's rectangle seen along `angle`: around its centre, wide enough for its
  // corners.
  GridFrame OwnFrame(double angle) const {
    const TGstQuad corners = CandidateCorners(Candidate);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    double maxU = 0.0, maxV = 0.0;
    for (const TGstPoint& p : corners) {
      const double dx = p.X - Candidate.CenterX;
      const double dy = p.Y - Candidate.CenterY;
      maxU = std::max(maxU, std::fabs(dx * c + dy * s));
      maxV = std::max(maxV, std::fabs(dy * c - dx * s));
    }
    return GridFrame{Candidate.CenterX, Candidate.CenterY, 2.0 * maxU, 2.0 * maxV};
  }

  void TakeTrial(double angle) {
    Chosen = angle;
    std::swap(Best, Trial);
  }

  bool ChooseMatrixGrid() {
    double best = -1.0;
    Chosen = Candidate.Angle;
    auto fold = [](double a) { return a > kPi / 4 ? a - kPi / 2 : a; };
    double tries[2];
    int count = 0;
    tries[count++] = Trusted ? MeasuredAngle : fold(Candidate.Angle);
    if (!Trusted && Candidate.Coherence < 0.7) tries[count++] = fold(Candidate.Angle + kPi / 4);
    for (int i = 0; i < count; ++i) {
      if (!GridAtAngle(tries[i])) continue;
      const double score = GridScore(Trial);
      if (score > best) {
        best = score;
        TakeTrial(tries[i]);
      }
    }
    if (best < 0.0) return false;
    if (!Trusted) {
      const double fine = FineMatrixAngle(Image, Candidate.Bounds, Chosen);
      if (std::fabs(fine - Chosen) >= 0.00175 && GridAtAngle(fine)) TakeTrial(fine);
    }
    return true;
  }

  // The gradient and profile measures drift by a degree or more on small modules (the pixel
  // grid aliases them), while the rows and columns of a grid laid exactly along the modules
  // differ most in ink. So, on a grid over the found code alone (texture around it would
  // steer the score), the chosen angle climbs to the best grid score in steps of one, a half
  // and a quarter degree, with the frame held fixed so that only the angle decides.
  // Answers whether the code was found again, alone, on the polished grid; if not, the
  // chosen angle is left as it was.
  bool PolishOnCode(const TGstQuad& code, int32_t minSide, bool alone, TGstQuad& polished) {
    const double before = Chosen;
    const TGstQuadCentre centre = QuadCentre(code);
    double minU = 0, maxU = 0, minV = 0, maxV = 0;
    QuadExtent(code, centre.X, centre.Y, std::cos(Chosen), std::sin(Chosen), minU, maxU, minV,
               maxV);
    const GridFrame frame{centre.X, centre.Y, maxU - minU, maxV - minV};
    const double margin = std::max(2.0, 0.06 * std::max(frame.Width, frame.Height));
    Chosen = PolishAngle(frame, margin, Chosen);
    if (Chosen == before) return false;
    // The corners at the polished angle: from a grid over the candidate as before (when the
    // code is its only one), else from one over the code found, with the usual margin.
    for (int attempt = alone ? 0 : 1; attempt < 2; ++attempt) {
      const bool laid = attempt == 0 ? GridAtAngle(Chosen) : GridInFrame(Chosen, frame, Margin);
      if (!laid) continue;
      TakeTrial(Chosen);
      TGstBarsCodeArray regions;
      int32_t seen = 0;
      FindCodes(Best, minSide, regions, seen);
      int32_t found = 0;
      const TGstBoundsRect& b = Candidate.Bounds;
      for (const TGstBarsCode& region : regions) {
        const TGstQuad q = GridQuad(Best, region);
        const TGstQuadCentre c = QuadCentre(q);
        if (b.Left <= c.X && c.X <= b.Right && b.Top <= c.Y && c.Y <= b.Bottom) {
          polished = q;
          ++found;
        }
      }
      if (found != 1) continue;
      // The same code again: about as large, and about where it was.
      const TGstQuadCentre moved = QuadCentre(polished);
      if (QuadArea(polished) >= 0.8 * QuadArea(code) &&
          std::hypot(moved.X - centre.X, moved.Y - centre.Y) <= 0.25 * std::sqrt(QuadArea(code)))
        return true;
    }
    Chosen = before;
    return false;
  }

  // Hill climb of ModuleAlignment from `start` in steps of one, a half and a quarter degree,
  // then the peak of a parabola through the last three scores.
  double PolishAngle(const GridFrame& frame, double margin, double start) const {
    constexpr double kDegree = kPi / 180.0;
    double at = start;
    double best = ModuleAlignment(Image, frame.CX, frame.CY, at, frame.Width + 2 * margin,
                                  frame.Height + 2 * margin);
    double below = 0.0, above = 0.0, step = 0.0;
    for (const double s : {1.0 * kDegree, 0.5 * kDegree, 0.25 * kDegree}) {
      step = s;
      for (int moves = 0; moves < 4; ++moves) {
        below = ModuleAlignment(Image, frame.CX, frame.CY, at - s, frame.Width + 2 * margin,
                                frame.Height + 2 * margin);
        above = ModuleAlignment(Image, frame.CX, frame.CY, at + s, frame.Width + 2 * margin,
                                frame.Height + 2 * margin);
        if (below > best && below >= above) {
          best = below;
          at -= s;
        } else if (above > best) {
          best = above;
          at += s;
        } else {
          break;
        }
      }
    }
    // below and above are the neighbours of the last peak unless the climb ran out of moves.
    const double curvature = below - 2.0 * best + above;
    if (curvature < 0.0 && below <= best && above <= best)
      at += std::clamp(0.5 * (below - above) / curvature, -0.5, 0.5) * step;
    return at;
  }
};

// Scharr gradient at an inner pixel.
inline void ScharrAt(const uint8_t* p, int32_t stride, int32_t& gx, int32_t& gy) {
  const uint8_t* up = p - stride;
  const uint8_t* down = p + stride;
  gx = 3 * (up[1] - up[-1]) + 10 * (p[1] - p[-1]) + 3 * (down[1] - down[-1]);
  gy = 3 * (down[-1] - up[-1]) + 10 * (down[0] - up[0]) + 3 * (down[1] - up[1]);
}

}  // namespace

void ClearBorderInk(TGstBarsGrid& grid) {
  const int32_t cols = grid.Cols;
  const int32_t rows = grid.Rows;
  if (cols <= 0 || rows <= 0) return;
  std::vector<int32_t> stack;
  const auto push = [&](int32_t col, int32_t row) {
    uint8_t& cell = grid.Dark[static_cast<size_t>(row) * cols + col];
    if (!cell) return;
    cell = 0;
    stack.push_back(row * cols + col);
  };
  for (int32_t c = 0; c < cols; ++c) {
    push(c, 0);
    push(c, rows - 1);
  }
  for (int32_t r = 0; r < rows; ++r) {
    push(0, r);
    push(cols - 1, r);
  }
  while (!stack.empty()) {
    const int32_t index = stack.back();
    stack.pop_back();
    const int32_t col = index % cols;
    const int32_t row = index / cols;
    if (col > 0) push(col - 1, row);
    if (col + 1 < cols) push(col + 1, row);
    if (row > 0) push(col, row - 1);
    if (row + 1 < rows) push(col, row + 1);
  }
}

double MatrixAngle(const TGstLumaImage& image, const TGstBoundsRect& rect, double& strength) {
  strength = 0.0;
  if (image.IsEmpty()) return 0.0;
  const int32_t d = SamplingStep(rect, 40000.0);
  const int32_t stride = image.Stride;
  const int32_t yEnd = std::min(image.Height - 1, rect.Bottom);
  const int32_t xEnd = std::min(image.Width - 1, rect.Right);
  double w = 0.0, s4 = 0.0, c4 = 0.0;
  for (int64_t y = std::max(rect.Top, 1); y < yEnd; y += d) {
    const uint8_t* row = image.Pixels.data() + static_cast<size_t>(y) * stride;
    for (int64_t x = std::max(rect.Left, 1); x < xEnd; x += d) {
      int32_t gx, gy;
      ScharrAt(row + x, stride, gx, gy);
      const double r = static_cast<double>(gx) * gx + static_cast<double>(gy) * gy;
      if (r < 1.0) continue;
      const double t = static_cast<double>(gx) * gx - static_cast<double>(gy) * gy;
      const double s = 2.0 * gx * gy;
      w += r;
      s4 += 2.0 * t * s / r;
      c4 += (t * t - s * s) / r;
    }
  }
  if (w <= 0.0) return 0.0;
  strength = std::sqrt(c4 * c4 + s4 * s4) / w;
  return std::atan2(s4, c4) / 4.0;
}

double FineMatrixAngle(const TGstLumaImage& image, const TGstBoundsRect& rect, double angle) {
  if (image.IsEmpty()) return angle;
  const int32_t d = SamplingStep(rect, 20000.0);
  const double rw = static_cast<double>(rect.Right) - rect.Left;
  const double rh = static_cast<double>(rect.Bottom) - rect.Top;
  const double binsReal = std::ceil(std::sqrt(rw * rw + rh * rh) / d) + 3.0;
  // The profiles cover the rectangle's diagonal; a rectangle beyond any image is not sampled.
  const int32_t bins = binsReal < 1e8 ? static_cast<int32_t>(binsReal) : 100000000;
  const double middleX = (static_cast<double>(rect.Left) + rect.Right) / 2.0;
  const double middleY = (static_cast<double>(rect.Top) + rect.Bottom) / 2.0;
  const double halfBins = bins / 2.0;
  double cosT[9], sinT[9];
  for (int i = 0; i < 9; ++i) {
    cosT[i] = std::cos(angle + (i - 4) * kFineAngleStep);
    sinT[i] = std::sin(angle + (i - 4) * kFineAngleStep);
  }
  std::vector<int64_t> profiles(static_cast<size_t>(bins) * 18, 0);
  // Always inside the profile for points of the rectangle; clamped all the same (a NaN angle
  // goes to bin 0). The conversion truncates toward zero.
  const double lastBin = bins - 1;
  auto binOf = [&](double value) {
    const double t = halfBins + value / d;
    return !(t > 0.0) ? 0 : (t >= lastBin ? bins - 1 : static_cast<int32_t>(t));
  };
  const int32_t yEnd = std::min(image.Height, rect.Bottom);
  const int32_t xEnd = std::min(image.Width, rect.Right);
  for (int64_t y = std::max(rect.Top, 0); y < yEnd; y += d) {
    const uint8_t* row = image.Pixels.data() + static_cast<size_t>(y) * image.Stride;
    const double dy = y - middleY;
    for (int64_t x = std::max(rect.Left, 0); x < xEnd; x += d) {
      const int64_t weight = 255 - row[x];
      const double dx = x - middleX;
      for (int i = 0; i < 9; ++i) {
        int64_t* along = profiles.data() + static_cast<size_t>(i) * 2 * bins;
        int64_t* across = along + bins;
        along[binOf(dx * cosT[i] + dy * sinT[i])] += weight;
        across[binOf(dy * cosT[i] - dx * sinT[i])] += weight;
      }
    }
  }
  int64_t scores[9];
  for (int i = 0; i < 9; ++i) {
    const int64_t* p = profiles.data() + static_cast<size_t>(i) * 2 * bins;
    int64_t score = 0;
    for (int part = 0; part < 2; ++part, p += bins)
      for (int32_t b = 1; b < bins; ++b) score += (p[b] - p[b - 1]) * (p[b] - p[b - 1]);
    scores[i] = score;
  }
  int best = 0;
  for (int i = 1; i < 9; ++i)
    if (scores[i] > scores[best]) best = i;
  double f = 0.0;
  if (best > 0 && best < 8) {
    const double sm = static_cast<double>(scores[best - 1]);
    const double s0 = static_cast<double>(scores[best]);
    const double sp = static_cast<double>(scores[best + 1]);
    const double curvature = sm - 2.0 * s0 + sp;
    if (curvature < 0.0) f = std::clamp(0.5 * (sm - sp) / curvature, -0.5, 0.5);
  }
  return angle + (best - 4 + f) * kFineAngleStep;
}

double GridScore(const TGstBarsGrid& grid) {
  TGstCountArray rows(static_cast<size_t>(std::max(grid.Rows, 0)), 0);
  TGstCountArray cols(static_cast<size_t>(std::max(grid.Cols, 0)), 0);
  for (int32_t r = 0; r < grid.Rows; ++r) {
    const uint8_t* dark = grid.Dark.data() + static_cast<size_t>(r) * grid.Cols;
    for (int32_t c = 0; c < grid.Cols; ++c) {
      rows[r] += dark[c];
      cols[c] += dark[c];
    }
  }
  double score = 0.0;
  for (size_t i = 1; i < rows.size(); ++i) {
    const double d = rows[i] - rows[i - 1];
    score += d * d;
  }
  for (size_t i = 1; i < cols.size(); ++i) {
    const double d = cols[i] - cols[i - 1];
    score += d * d;
  }
  return score;
}

int32_t FindMatrixCodes(const TGstBarsGrid& grid, int32_t minSide, TGstBarsCodeArray& regions,
                        int32_t& seen) {
  regions.clear();
  seen = 0;
  if (grid.Cols < 3 || grid.Rows < 3) return 0;
  MatrixCodeFinder finder(grid, minSide, regions);
  finder.Run();
  seen = finder.Seen;
  return static_cast<int32_t>(regions.size());
}

namespace {

// FindMatrixCodes, and again without the ink that reaches the grid's border when that finds
// no code or a region that touches the border: on a label in darker surroundings the grid's
// margin reaches past the quiet zone, so rows and columns are never nearly empty and the
// label's surroundings join the code. The second look counts only when it finds a code.
// `cut`, when given, receives the centres of the first look's regions that the border cuts.
int32_t FindCodes(const TGstBarsGrid& grid, int32_t minSide, TGstBarsCodeArray& regions,
                  int32_t& seen, std::vector<TGstQuadCentre>* cut) {
  const int32_t n = FindMatrixCodes(grid, minSide, regions, seen);
  const auto touchesBorder = [&](const TGstBarsCode& r) { return TouchesBorder(grid, r); };
  if (cut != nullptr) {
    // A code cut by the grid's edge touches it on one side, or two that meet at a corner; a
    // region that reaches across the grid has taken in the surroundings instead.
    cut->clear();
    for (const TGstBarsCode& r : regions) {
      const bool across = (r.StartCol == 0 && r.EndCol == grid.Cols - 1) ||
                          (r.StartRow == 0 && r.EndRow == grid.Rows - 1);
      if (touchesBorder(r) && !across) cut->push_back(QuadCentre(GridQuad(grid, r)));
    }
  }
  if (n > 0 && std::none_of(regions.begin(), regions.end(), touchesBorder)) return n;
  bool borderInk = false;
  for (int32_t c = 0; c < grid.Cols && !borderInk; ++c)
    borderInk = GridDark(grid, 0, c) || GridDark(grid, grid.Rows - 1, c);
  for (int32_t r = 0; r < grid.Rows && !borderInk; ++r)
    borderInk = GridDark(grid, r, 0) || GridDark(grid, r, grid.Cols - 1);
  if (!borderInk) return n;
  TGstBarsGrid cleared = grid;
  ClearBorderInk(cleared);
  TGstBarsCodeArray inside;
  int32_t insideSeen = 0;
  const int32_t m = FindMatrixCodes(cleared, minSide, inside, insideSeen);
  if (m == 0) return n;
  regions = std::move(inside);
  seen = insideSeen;
  return m;
}

}  // namespace

bool RefineMatrix(const TGstLumaImage& image, TGstBarcodeCandidateItem& candidate,
                  int32_t blockSize, int32_t minSpread,
                  TGstBarcodeCandidateList& pieces) {
  MatrixRefiner refiner(image, candidate, blockSize, minSpread);
  double strength = 0.0;
  refiner.MeasuredAngle = MatrixAngle(image, candidate.Bounds, strength);
  refiner.Trusted = strength >= 0.3;
  if (!refiner.ChooseMatrixGrid()) return false;

  TGstBarsCodeArray regions;
  int32_t seen = 0;
  auto minSide = [&] { return std::max(RoundToInt(2.0 * blockSize / refiner.Best.Step), 3); };
  std::vector<TGstQuadCentre> cut;
  const auto findCodes = [&] {
    const int32_t found = FindCodes(refiner.Best, minSide(), regions, seen, &cut);
    if (!refiner.ReachOverCutCode(minSide(), cut)) return found;
    return FindCodes(refiner.Best, minSide(), regions, seen);
  };
  int32_t n = findCodes();
  if (n == 0 && refiner.Trusted) {
    refiner.Trusted = false;
    if (!refiner.ChooseMatrixGrid()) return false;
    n = findCodes();
  }

  std::vector<TGstQuad> retained;
  const TGstBoundsRect& b = candidate.Bounds;
  for (const TGstBarsCode& region : regions) {
    const TGstQuad q = GridQuad(refiner.Best, region);
    const TGstQuadCentre centre = QuadCentre(q);
    if (b.Left <= centre.X && centre.X <= b.Right && b.Top <= centre.Y && centre.Y <= b.Bottom)
      retained.push_back(q);
  }
  if (n == 0 && seen > 0) return true;
  if (retained.empty()) return false;
  // Every code's angle is polished on its own grid.
  const double chosen = refiner.Chosen;
  std::vector<double> angles(retained.size(), chosen);
  for (size_t i = 0; i < retained.size(); ++i) {
    refiner.Chosen = chosen;
    TGstQuad polished;
    if (refiner.PolishOnCode(retained[i], minSide(), retained.size() == 1, polished))
      retained[i] = polished;
    angles[i] = refiner.Chosen;
  }
  refiner.Chosen = angles[0];
  if (retained.size() == 1 && AngleDifference(refiner.Chosen, candidate.Angle) < 0.02) {
    candidate.Corners = retained[0];
    candidate.HasCorners = true;
    // The block angle may lie a degree off the grid that gave the corners.
    candidate.Angle = refiner.Chosen;
    return false;
  }
  for (size_t i = 0; i < retained.size(); ++i) {
    const TGstQuad& q = retained[i];
    const double c = std::cos(angles[i]);
    const double s = std::sin(angles[i]);
    auto piece = std::make_unique<TGstBarcodeCandidateItem>();
    piece->Kind = gbcMatrix;
    piece->Angle = angles[i];
    const TGstQuadCentre centre = QuadCentre(q);
    piece->CenterX = centre.X;
    piece->CenterY = centre.Y;
    double minU = 0, maxU = 0, minV = 0, maxV = 0;
    QuadExtent(q, centre.X, centre.Y, c, s, minU, maxU, minV, maxV);
    piece->Width = (maxU - minU) + refiner.Margin;
    piece->Height = (maxV - minV) + refiner.Margin;
    piece->Corners = q;
    piece->HasCorners = true;
    CopyCandidateMeasures(candidate, *piece);
    piece->Bounds = QuadBounds(q);
    pieces.push_back(std::move(piece));
  }
  return true;
}

}  // namespace flumari
