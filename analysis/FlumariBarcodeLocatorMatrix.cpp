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

// The working state of one RefineMatrix call.
class MatrixRefiner {
 public:
  MatrixRefiner(const TGstLumaImage& image, const TGstBarcodeCandidateItem& candidate,
                int32_t blockSize, int32_t minSpread)
      : Image(image), Candidate(candidate), MinSpread(minSpread) {
    Margin = static_cast<double>(blockSize) * std::max(candidate.Scale, 1);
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
  double CX = 0, CY = 0, BW = 0, BH = 0;
  double MeasuredAngle = 0;
  bool Trusted = false;
  double Chosen = 0;
  TGstBarsGrid Trial;
  TGstBarsGrid Best;

  bool GridAtAngle(double angle) {
    const double c = std::fabs(std::cos(angle));
    const double s = std::fabs(std::sin(angle));
    BuildBarsGrid(Image, Trial, CX, CY, angle, BW * c + BH * s, BW * s + BH * c, Margin, Margin,
                  1.0);
    return BinarizeGrid(Trial, MinSpread);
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
        Chosen = tries[i];
        std::swap(Best, Trial);
      }
    }
    if (best < 0.0) return false;
    if (!Trusted) {
      const double fine = FineMatrixAngle(Image, Candidate.Bounds, Chosen);
      if (std::fabs(fine - Chosen) >= 0.00175 && GridAtAngle(fine)) {
        Chosen = fine;
        std::swap(Best, Trial);
      }
    }
    return true;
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
  int32_t n = FindMatrixCodes(refiner.Best, minSide(), regions, seen);
  if (n == 0 && refiner.Trusted) {
    refiner.Trusted = false;
    if (!refiner.ChooseMatrixGrid()) return false;
    n = FindMatrixCodes(refiner.Best, minSide(), regions, seen);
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
  if (retained.size() == 1 && AngleDifference(refiner.Chosen, candidate.Angle) < 0.02) {
    candidate.Corners = retained[0];
    candidate.HasCorners = true;
    return false;
  }
  const double c = std::cos(refiner.Chosen);
  const double s = std::sin(refiner.Chosen);
  for (const TGstQuad& q : retained) {
    auto piece = std::make_unique<TGstBarcodeCandidateItem>();
    piece->Kind = gbcMatrix;
    piece->Angle = refiner.Chosen;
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
