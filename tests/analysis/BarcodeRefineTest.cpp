// Refinement of bars and matrix candidates: grids, code finding, angles, corners and pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/FlumariBarcodeCutout.h"
#include "analysis/FlumariBarcodeLocatorInternal.h"
#include "tests/analysis/RefineTestImages.h"

using namespace flumari;
using namespace flumari::test;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

// Difference of two directions modulo `period` (a half turn for bars, a quarter for grids).
double PeriodicDifference(double a, double b, double period) {
  double d = std::fmod(std::fabs(a - b), period);
  return std::min(d, period - d);
}

// A candidate as the block analysis would leave it: somewhat off in centre, size and angle.
TGstBarcodeCandidateItem RoughCandidate(TGstBarcodeCandidateKind kind, double cx, double cy,
                                        double width, double height, double angle) {
  TGstBarcodeCandidateItem c;
  c.Kind = kind;
  c.CenterX = cx;
  c.CenterY = cy;
  c.Width = width;
  c.Height = height;
  c.Angle = angle;
  c.Scale = 1;
  c.Score = 5000;
  c.Coherence = kind == gbcLinear ? 0.95 : 0.3;
  const double hx = (std::fabs(std::cos(angle)) * width + std::fabs(std::sin(angle)) * height) / 2;
  const double hy = (std::fabs(std::sin(angle)) * width + std::fabs(std::cos(angle)) * height) / 2;
  // Bounds on the 16-pixel block grid, as groups of blocks have them.
  c.Bounds = {int32_t(std::floor((cx - hx) / 16)) * 16, int32_t(std::floor((cy - hy) / 16)) * 16,
              int32_t(std::ceil((cx + hx) / 16)) * 16, int32_t(std::ceil((cy + hy) / 16)) * 16};
  return c;
}

// The drawn corners of a pattern: (-,-), (+,-), (+,+), (-,+) along and across its angle.
TGstQuad PatternCorners(const ModulePattern& pattern, const Placement& where) {
  const double w = PatternWidth(pattern, where) / 2, h = PatternHeight(pattern, where) / 2;
  const double c = std::cos(where.Angle), s = std::sin(where.Angle);
  TGstQuad q;
  const int sx[] = {-1, 1, 1, -1}, sy[] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i)
    q[i] = {int32_t(std::lround(where.CenterX + sx[i] * w * c - sy[i] * h * s)),
            int32_t(std::lround(where.CenterY + sx[i] * w * s + sy[i] * h * c))};
  return q;
}

// Every expected corner has a found corner within `tolerance` pixels (any order).
::testing::AssertionResult SameCorners(const TGstQuad& found, const TGstQuad& expected,
                                       double tolerance) {
  for (const TGstPoint& e : expected) {
    double best = 1e9;
    for (const TGstPoint& f : found) best = std::min(best, std::hypot(f.X - e.X, f.Y - e.Y));
    if (best > tolerance)
      return ::testing::AssertionFailure()
             << "no corner near (" << e.X << ", " << e.Y << "): nearest is " << best << " away";
  }
  return ::testing::AssertionSuccess();
}

// A hand-made grid: white cells, then bars painted as columns of dark cells.
TGstBarsGrid WhiteGrid(int32_t cols, int32_t rows) {
  TGstBarsGrid g;
  g.Cols = cols;
  g.Rows = rows;
  g.CenterRow = rows / 2;
  g.Step = 1;
  g.AlongX = 1;
  g.AcrossY = 1;
  g.Pixels.assign(size_t(cols) * rows, 230);
  g.Dark.assign(size_t(cols) * rows, 0);
  return g;
}

// Paints a bars pattern at `module` cells per module from column `col`, rows first..last;
// answers the column after it.
int32_t PaintBars(TGstBarsGrid& g, const ModulePattern& bars, int32_t col, int32_t module,
                  int32_t first, int32_t last) {
  const auto& row = bars[0];
  for (size_t m = 0; m < row.size(); ++m)
    for (int32_t k = 0; k < module; ++k) {
      const int32_t c = col + int32_t(m) * module + k;
      if (!row[m] || c >= g.Cols) continue;
      for (int32_t r = first; r <= last; ++r) g.Pixels[size_t(r) * g.Cols + c] = 20;
    }
  return col + int32_t(row.size()) * module;
}

}  // namespace

TEST(BarsGrid, SamplesNearestPixelsAndWhiteOutside) {
  TGstLumaImage image = BlankImage(20, 10, 100);
  image.ScanLine(5)[7] = 7;
  TGstBarsGrid g;
  SampleBarsGrid(image, 5, 1, 1, g, 5.0, 5.2, 1.0, 0.0, 1.0);  // cells at x 5..9, y 4.2..6.2
  ASSERT_EQ(g.Cols, 5);
  ASSERT_EQ(g.Rows, 3);
  EXPECT_EQ(g.CenterRow, 1);
  EXPECT_EQ(g.Pixels[1 * 5 + 2], 7);
  EXPECT_EQ(g.Pixels[0], 100);
  EXPECT_EQ(GridToImage(g, 2, 1).X, 7);
  EXPECT_EQ(GridToImage(g, 2, 1).Y, 5);
  // A grid running off the image's right edge reads white there.
  SampleBarsGrid(image, 5, 0, 0, g, 17.0, 3.0, 1.0, 0.0, 1.0);
  EXPECT_EQ(g.Pixels[2], 100);  // x 19
  EXPECT_EQ(g.Pixels[3], 255);  // x 20
  EXPECT_EQ(g.Pixels[4], 255);
  EXPECT_FALSE(GridDark(g, -1, 0));
  EXPECT_FALSE(GridDark(g, 1, 0));
  // A turned grid centred by BuildBarsGrid: its middle cell lies on the centre.
  BuildBarsGrid(image, g, 10, 5, 0.7, 9, 4, 2, 2, 1.0);
  EXPECT_EQ(g.Cols, 13);
  EXPECT_EQ(g.Rows, 9);
  EXPECT_EQ(GridToImage(g, 6, g.CenterRow), (TGstPoint{10, 5}));
  // The sample limit enlarges the step.
  BuildBarsGrid(image, g, 10, 5, 0.0, 2000, 400, 0, 0, 1.0);
  EXPECT_NEAR(g.Step, 2.0, 1e-9);
  EXPECT_EQ(g.Cols, 1000);
}

TEST(BarsGrid, BinarizeNeedsSpread) {
  TGstBarsGrid g = WhiteGrid(10, 10);
  EXPECT_FALSE(BinarizeGrid(g, 45));
  for (int i = 0; i < 30; ++i) g.Pixels[i] = 100;
  EXPECT_TRUE(BinarizeGrid(g, 45));  // lo 100, hi 230: threshold 165
  EXPECT_TRUE(g.Dark[0]);
  EXPECT_FALSE(g.Dark[30]);
  EXPECT_FALSE(BinarizeGrid(g, 131));
}

TEST(BarsCodes, WorkedGrids) {
  const ModulePattern code = BarsPattern(20, 1);     // 20 dark runs
  const ModulePattern few = BarsPattern(12, 2);      // too few bars
  const ModulePattern dense = BarsPattern(40, 3);
  const ModulePattern stub = BarsPattern(5, 4);      // a short span
  struct Expected {
    int32_t StartCol, EndCol, StartRow, EndRow;
  };
  struct Case {
    std::string Name;
    TGstBarsGrid Grid;
    std::vector<Expected> Codes;
  };
  std::vector<Case> cases;
  {
    Case c{"one code", WhiteGrid(300, 50), {}};
    const int32_t end = PaintBars(c.Grid, code, 40, 2, 5, 44);
    c.Codes = {{40, end - 1, 5, 44}};
    cases.push_back(std::move(c));
  }
  {
    Case c{"twelve bars", WhiteGrid(300, 50), {}};
    PaintBars(c.Grid, few, 40, 2, 5, 44);
    cases.push_back(std::move(c));
  }
  {
    Case c{"three rows", WhiteGrid(300, 40), {}};
    PaintBars(c.Grid, code, 40, 2, 10, 12);
    cases.push_back(std::move(c));
  }
  {
    // Module 2: quiet zones of 18 columns split codes 25 columns apart.
    Case c{"side by side", WhiteGrid(400, 50), {}};
    const int32_t end1 = PaintBars(c.Grid, code, 20, 2, 5, 44);
    const int32_t end2 = PaintBars(c.Grid, code, end1 + 25, 2, 5, 44);
    c.Codes = {{20, end1 - 1, 5, 44}, {end1 + 25, end2 - 1, 5, 44}};
    cases.push_back(std::move(c));
  }
  {
    // A short span nearer the second code joins it.
    Case c{"stub joins the nearer code", WhiteGrid(500, 50), {}};
    const int32_t end1 = PaintBars(c.Grid, code, 20, 2, 5, 44);
    const int32_t stubStart = end1 + 40;
    const int32_t stubEnd = PaintBars(c.Grid, stub, stubStart, 2, 5, 44);
    const int32_t end2 = PaintBars(c.Grid, code, stubEnd + 22, 2, 5, 44);
    c.Codes = {{20, end1 - 1, 5, 44}, {stubStart, end2 - 1, 5, 44}};
    cases.push_back(std::move(c));
  }
  {
    // Equally far from both: the previous one takes it.
    Case c{"stub between two codes", WhiteGrid(500, 50), {}};
    const int32_t end1 = PaintBars(c.Grid, code, 20, 2, 5, 44);
    const int32_t stubEnd = PaintBars(c.Grid, stub, end1 + 30, 2, 5, 44);
    const int32_t start2 = stubEnd + 30;
    const int32_t end2 = PaintBars(c.Grid, code, start2, 2, 5, 44);
    c.Codes = {{20, stubEnd - 1, 5, 44}, {start2, end2 - 1, 5, 44}};
    cases.push_back(std::move(c));
  }
  {
    // Touching codes of different densities, one above the other.
    Case c{"stacked", WhiteGrid(400, 100), {}};
    const int32_t end1 = PaintBars(c.Grid, code, 40, 3, 5, 49);
    const int32_t end2 = PaintBars(c.Grid, dense, 40, 2, 50, 94);
    c.Codes = {{40, end1 - 1, 5, 49}, {40, end2 - 1, 50, 94}};
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    TGstBarsCodeArray codes;
    const int32_t n = FindBarCodes(c.Grid, 45, codes);
    ASSERT_EQ(n, int32_t(c.Codes.size())) << c.Name;
    ASSERT_EQ(codes.size(), c.Codes.size()) << c.Name;
    for (size_t i = 0; i < codes.size(); ++i) {
      // The last bar's column is the code's end; a trailing space module is not part of it.
      EXPECT_EQ(codes[i].StartCol, c.Codes[i].StartCol) << c.Name << " code " << i;
      EXPECT_NEAR(codes[i].EndCol, c.Codes[i].EndCol, 6) << c.Name << " code " << i;
      EXPECT_EQ(codes[i].StartRow, c.Codes[i].StartRow) << c.Name << " code " << i;
      EXPECT_EQ(codes[i].EndRow, c.Codes[i].EndRow) << c.Name << " code " << i;
    }
  }
}

TEST(LinearRefinement, RotatedCodesGetTheirAngleAndCorners) {
  for (double angle : {0.0, 0.3, 1.0, -0.7, 1.5, 2.4}) {
    TGstLumaImage image = BlankImage(640, 480);
    const ModulePattern bars = BarsPattern(30, 11);
    const Placement where{320, 240, angle, 3, 90};
    DrawPattern(image, bars, where);
    const double w = PatternWidth(bars, where), h = PatternHeight(bars, where);
    TGstBarcodeCandidateItem c = RoughCandidate(gbcLinear, 325, 236, w + 20, h + 12, angle + 0.06);
    TGstBarcodeCandidateList pieces;
    EXPECT_EQ(RefineLinear(image, c, 16, 45, pieces), 1) << angle;
    EXPECT_TRUE(pieces.empty());
    EXPECT_LT(PeriodicDifference(c.Angle, angle, kPi), kDegree) << angle;
    ASSERT_TRUE(c.HasCorners) << angle;
    EXPECT_TRUE(SameCorners(c.Corners, PatternCorners(bars, where), 4)) << angle;
  }
}

TEST(LinearRefinement, SplitsCodesSideBySideAndStacked) {
  struct Case {
    const char* Name;
    double Angle;
    bool Stacked;
  };
  for (const Case& test : {Case{"side by side", 0.0, false}, Case{"side by side turned", 0.5, false},
                           Case{"stacked", 0.0, true}, Case{"stacked turned", -0.4, true}}) {
    TGstLumaImage image = BlankImage(800, 600);
    const double c = std::cos(test.Angle), s = std::sin(test.Angle);
    const ModulePattern first = BarsPattern(24, 5);
    const ModulePattern second = BarsPattern(test.Stacked ? 40 : 24, 6);
    Placement a{0, 0, test.Angle, 3, 90};
    Placement b{0, 0, test.Angle, test.Stacked ? 2.0 : 3.0, 90};
    const double wa = PatternWidth(first, a), wb = PatternWidth(second, b);
    // Offsets along and across the angle from the scene centre.
    const double ua = test.Stacked ? 0 : -(wa + 60) / 2, ub = test.Stacked ? 0 : (wb + 60) / 2;
    const double va = test.Stacked ? -45 : 0, vb = test.Stacked ? 45 : 0;
    a.CenterX = 400 + ua * c - va * s, a.CenterY = 300 + ua * s + va * c;
    b.CenterX = 400 + ub * c - vb * s, b.CenterY = 300 + ub * s + vb * c;
    DrawPattern(image, first, a);
    DrawPattern(image, second, b);
    const double width = test.Stacked ? std::max(wa, wb) : wa + wb + 60;
    const double height = test.Stacked ? 180 : 90;
    TGstBarcodeCandidateItem cand =
        RoughCandidate(gbcLinear, 400, 300, width + 16, height + 16, test.Angle + 0.03);
    cand.BlockCount = 77;
    TGstBarcodeCandidateList pieces;
    ASSERT_EQ(RefineLinear(image, cand, 16, 45, pieces), 2) << test.Name;
    EXPECT_FALSE(cand.HasCorners);
    ASSERT_EQ(pieces.size(), 2u);
    const TGstQuad expected[] = {PatternCorners(first, a), PatternCorners(second, b)};
    for (int i = 0; i < 2; ++i) {
      const TGstBarcodeCandidateItem& p = *pieces[i];
      EXPECT_EQ(p.Kind, gbcLinear);
      EXPECT_TRUE(p.HasCorners);
      EXPECT_EQ(p.BlockCount, 77);
      EXPECT_EQ(p.Angle, cand.Angle);
      EXPECT_TRUE(SameCorners(p.Corners, expected[i], 4)) << test.Name << " piece " << i;
      int32_t minX = INT32_MAX, maxX = INT32_MIN;
      for (const TGstPoint& q : p.Corners) minX = std::min(minX, q.X), maxX = std::max(maxX, q.X);
      EXPECT_EQ(p.Bounds.Left, minX);
      EXPECT_EQ(p.Bounds.Right, maxX + 1);
    }
  }
}

TEST(LinearRefinement, NothingToFind) {
  struct Case {
    const char* Name;
    int Bars;
  };
  for (const Case& test : {Case{"flat area", 0}, Case{"twelve bars", 12}}) {
    TGstLumaImage image = BlankImage(400, 300);
    const Placement where{200, 150, 0.2, 3, 60};
    if (test.Bars > 0) DrawPattern(image, BarsPattern(test.Bars, 9), where);
    TGstBarcodeCandidateItem c = RoughCandidate(gbcLinear, 200, 150, 120, 70, 0.2);
    TGstBarcodeCandidateList pieces;
    EXPECT_EQ(RefineLinear(image, c, 16, 45, pieces), 0) << test.Name;
    EXPECT_FALSE(c.HasCorners);
    EXPECT_TRUE(pieces.empty());
    if (test.Bars == 0) {
      // Nothing to measure: the angle stays, the rectangle only takes its rounded corners.
      EXPECT_EQ(c.Angle, 0.2);
      EXPECT_NEAR(c.Width, 120, 2);
      EXPECT_NEAR(c.Height, 70, 2);
    }
  }
}

TEST(MatrixRefinement, AngleMeasures) {
  for (double angle : {0.0, 0.25, -0.6, 1.1}) {
    TGstLumaImage image = BlankImage(400, 400);
    const ModulePattern code = MatrixPattern(21, 4);
    const Placement where{200, 200, angle, 5, 5};
    DrawPattern(image, code, where);
    const TGstBoundsRect rect{128, 128, 272, 272};
    double strength = 0;
    const double measured = MatrixAngle(image, rect, strength);
    EXPECT_GE(strength, 0.3) << angle;
    EXPECT_LE(std::fabs(measured), kPi / 4);
    EXPECT_LT(PeriodicDifference(measured, angle, kPi / 2), 2 * kDegree) << angle;
    const double fine = FineMatrixAngle(image, rect, measured + 0.02);
    EXPECT_LT(PeriodicDifference(fine, angle, kPi / 2), kDegree) << angle;
  }
  TGstLumaImage flat = BlankImage(100, 100);
  double strength = 1;
  EXPECT_EQ(MatrixAngle(flat, {0, 0, 100, 100}, strength), 0.0);
  EXPECT_EQ(strength, 0.0);
  EXPECT_EQ(MatrixAngle(TGstLumaImage(), {0, 0, 100, 100}, strength), 0.0);
  EXPECT_EQ(FineMatrixAngle(TGstLumaImage(), {0, 0, 100, 100}, 0.3), 0.3);
}

TEST(MatrixRefinement, CornersOrOneNewCandidate) {
  for (double angle : {0.0, 0.2, -0.35}) {
    TGstLumaImage image = BlankImage(480, 480);
    const ModulePattern code = MatrixPattern(21, 8);
    const Placement where{240, 240, angle, 5, 5};
    DrawPattern(image, code, where);
    const TGstQuad expected = PatternCorners(code, where);
    // Off by more than 0.02 rad: replaced by one candidate at the measured angle.
    TGstBarcodeCandidateItem off = RoughCandidate(gbcMatrix, 240, 240, 130, 130, angle + 0.15);
    // Blocks hug the code: the group's box is the code's footprint on the block grid.
    off.Bounds = RoughCandidate(gbcMatrix, 240, 240, 105, 105, angle).Bounds;
    TGstBarcodeCandidateList pieces;
    ASSERT_TRUE(RefineMatrix(image, off, 16, 45, pieces)) << angle;
    ASSERT_EQ(pieces.size(), 1u) << angle;
    const TGstBarcodeCandidateItem piece = *pieces[0];
    EXPECT_EQ(piece.Kind, gbcMatrix);
    EXPECT_TRUE(piece.HasCorners);
    EXPECT_LT(PeriodicDifference(piece.Angle, angle, kPi / 2), kDegree) << angle;
    EXPECT_TRUE(SameCorners(piece.Corners, expected, 4)) << angle;
    EXPECT_NEAR(piece.Width, 105 + 16, 4);
    // Within 0.02 rad of what the refinement chooses: the candidate itself gets the corners,
    // and the angle of the grid that gave them.
    TGstBarcodeCandidateItem near = RoughCandidate(gbcMatrix, 240, 240, 130, 130, piece.Angle + 0.01);
    near.Bounds = off.Bounds;
    pieces.clear();
    EXPECT_FALSE(RefineMatrix(image, near, 16, 45, pieces)) << angle;
    EXPECT_TRUE(pieces.empty());
    EXPECT_LT(PeriodicDifference(near.Angle, angle, kPi / 2), kDegree) << angle;
    EXPECT_EQ(near.Width, 130);
    ASSERT_TRUE(near.HasCorners) << angle;
    EXPECT_TRUE(SameCorners(near.Corners, expected, 4)) << angle;
  }
}

TEST(MatrixRefinement, TwoCodesSideBySide) {
  TGstLumaImage image = BlankImage(640, 400);
  const ModulePattern left = MatrixPattern(21, 1), right = MatrixPattern(21, 2);
  // 40 pixels apart along their common angle.
  const Placement a{240, 200, 0.1, 5, 5},
      b{240 + 145 * std::cos(0.1), 200 + 145 * std::sin(0.1), 0.1, 5, 5};
  DrawPattern(image, left, a);
  DrawPattern(image, right, b);
  TGstBarcodeCandidateItem c = RoughCandidate(gbcMatrix, 312, 207, 280, 140, 0.1);
  TGstBarcodeCandidateList pieces;
  ASSERT_TRUE(RefineMatrix(image, c, 16, 45, pieces));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_TRUE(SameCorners(pieces[0]->Corners, PatternCorners(left, a), 4));
  EXPECT_TRUE(SameCorners(pieces[1]->Corners, PatternCorners(right, b), 4));
}

// Codes whose grids the plain steps cannot cut: ink under a tenth of the grid, surroundings
// darker than the threshold, modules so small that the gradient angle drifts by degrees.
TEST(MatrixRefinement, HardGridsStillGiveCornersAndTheAngle) {
  struct Case {
    const char* Name;
    double Angle;
    double Module;
    bool DarkSurround;  // a light label on a darker surface
  };
  const Case cases[] = {
      {"turned near the diagonal", 0.76, 3, false},
      {"label on a darker surface", 0.3, 4, true},
      {"label on a darker surface, upright", 0.0, 5, true},
      {"modules of two pixels", 0.4, 2, false},
      {"modules of three pixels near an axis", 0.05, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const ModulePattern code = MatrixPattern(21, 5);
    const Placement where{240, 240, c.Angle, c.Module, c.Module};
    TGstLumaImage image = BlankImage(480, 480, c.DarkSurround ? 110 : 235);
    if (c.DarkSurround) {
      // The label: the code and four modules of quiet zone, drawn as a light pattern.
      const ModulePattern label(29, std::vector<uint8_t>(29, 1));
      DrawPattern(image, label, Placement{240, 240, c.Angle, c.Module, c.Module}, 235);
    }
    DrawPattern(image, code, where);
    const double side = 21 * c.Module;
    TGstBarcodeCandidateItem candidate = RoughCandidate(gbcMatrix, 240, 240, side, side, c.Angle);
    TGstBarcodeCandidateList pieces;
    const TGstBarcodeCandidateItem* found = &candidate;
    if (RefineMatrix(image, candidate, 16, 45, pieces)) {
      ASSERT_EQ(pieces.size(), 1u);
      found = pieces[0].get();
    }
    ASSERT_TRUE(found->HasCorners);
    EXPECT_TRUE(SameCorners(found->Corners, PatternCorners(code, where), 1 + c.Module));
    EXPECT_LT(PeriodicDifference(found->Angle, c.Angle, kPi / 2), kDegree);
  }
}

TEST(MatrixRefinement, ClearBorderInkKeepsOnlyInkInsideALightFrame) {
  // '#' dark. The ring and the cell joined to it by an edge go; the cell that touches the
  // ring only at a corner and the island inside stay.
  const char* rows[] = {
      "#######",
      "#.....#",
      "#.#...#",
      "##..#.#",
      "#.....#",
      "#######",
  };
  const char* expected[] = {
      ".......",
      ".......",
      "..#....",
      "....#..",
      ".......",
      ".......",
  };
  TGstBarsGrid g = WhiteGrid(7, 6);
  for (int r = 0; r < 6; ++r)
    for (int col = 0; col < 7; ++col) g.Dark[r * 7 + col] = rows[r][col] == '#';
  ClearBorderInk(g);
  for (int r = 0; r < 6; ++r)
    for (int col = 0; col < 7; ++col)
      EXPECT_EQ(g.Dark[r * 7 + col] != 0, expected[r][col] == '#') << r << "," << col;
}

TEST(MatrixRefinement, InkWithoutModulesIsDropped) {
  // Three by three modules of 40 pixels: plausible size and ink, but fewer than three dark
  // runs per row.
  TGstLumaImage image = BlankImage(400, 400);
  const ModulePattern blocks = {{1, 0, 1}, {0, 1, 0}, {1, 0, 1}};
  DrawPattern(image, blocks, Placement{200, 200, 0.0, 40, 40});
  TGstBarcodeCandidateItem c = RoughCandidate(gbcMatrix, 200, 200, 130, 130, 0.0);
  TGstBarcodeCandidateList pieces;
  EXPECT_TRUE(RefineMatrix(image, c, 16, 45, pieces));
  EXPECT_TRUE(pieces.empty());
  EXPECT_FALSE(c.HasCorners);
  // A flat area gives no grid: the candidate is kept as it is.
  TGstLumaImage flat = BlankImage(400, 400);
  EXPECT_FALSE(RefineMatrix(flat, c, 16, 45, pieces));
  EXPECT_FALSE(c.HasCorners);
}

TEST(MatrixRefinement, RegionFilters) {
  struct Case {
    const char* Name;
    int32_t Width, Height;  // region in cells
    bool Blocks;            // three by three blocks of 10 cells instead of modules
    int32_t MinSide;
    int32_t Regions, Seen;
  };
  const Case cases[] = {
      {"square", 30, 30, false, 10, 1, 0},
      {"narrower than the least side", 8, 40, false, 10, 0, 0},
      {"six times longer than wide", 60, 10, false, 3, 0, 0},
      {"ink without modules", 30, 30, true, 10, 0, 1},
  };
  for (const Case& c : cases) {
    TGstBarsGrid g = WhiteGrid(100, 80);
    uint32_t state = 99;
    for (int32_t r = 0; r < c.Height; ++r)
      for (int32_t col = 0; col < c.Width; ++col) {
        state = state * 1664525u + 1013904223u;
        const bool dark = c.Blocks ? (r / 10 + col / 10) % 2 == 0 : ((state >> 20) & 1) != 0;
        g.Dark[size_t(r + 20) * g.Cols + col + 20] = dark;
      }
    // Runs for the module measure, away from the region: two cells long.
    for (int32_t col = 2; col < 98; col += 4) g.Dark[size_t(76) * g.Cols + col] =
        g.Dark[size_t(76) * g.Cols + col + 1] = 1;
    TGstBarsCodeArray regions;
    int32_t seen = -1;
    const int32_t n = FindMatrixCodes(g, c.MinSide, regions, seen);
    // The row of short runs is a region of its own only when it passes the filters too.
    int32_t inRegion = 0;
    for (const TGstBarsCode& r : regions) inRegion += r.StartRow >= 20 && r.EndRow < 20 + c.Height;
    EXPECT_EQ(inRegion, c.Regions) << c.Name;
    EXPECT_EQ(seen, c.Seen) << c.Name;
    EXPECT_EQ(n, int32_t(regions.size()));
  }
}

// Nothing reads or writes outside an image, whatever the candidate: run under the sanitizers.
TEST(RefinementInput, DegenerateImagesAndCandidatesAreHarmless) {
  const double nan = std::nan("");
  struct Shape {
    double CenterX, CenterY, Width, Height, Angle;
    TGstBoundsRect Bounds;
  };
  const Shape shapes[] = {
      {10, 10, 60, 30, 0.3, {-20, -5, 40, 25}},
      {-500, 30, 100, 40, 1.0, {-560, 0, -440, 60}},
      {5000, 5000, 100, 100, -0.4, {4950, 4950, 5050, 5050}},
      {20, 20, 0, 0, 0, {20, 20, 20, 20}},
      {20, 20, -30, -10, 2.0, {30, 30, 10, 10}},
      {nan, 20, nan, 10, nan, {0, 0, 48, 48}},
      {0, 0, 3e6, 2, 0.7, {-1500000, -1, 1500000, 1}},
  };
  std::vector<TGstLumaImage> images;
  images.emplace_back();
  images.push_back(BlankImage(1, 1, 0));
  images.push_back(BlankImage(3, 2, 0));
  TGstLumaImage busy = BlankImage(50, 40);
  DrawPattern(busy, MatrixPattern(9, 3), Placement{25, 20, 0.5, 3, 3});
  images.push_back(std::move(busy));
  TGstBarcodeLocator locator;
  for (const TGstLumaImage& image : images) {
    for (const Shape& shape : shapes) {
      for (TGstBarcodeCandidateKind kind : {gbcLinear, gbcMatrix}) {
        TGstBarcodeCandidateItem c;
        c.Kind = kind;
        c.CenterX = shape.CenterX;
        c.CenterY = shape.CenterY;
        c.Width = shape.Width;
        c.Height = shape.Height;
        c.Angle = shape.Angle;
        c.Bounds = shape.Bounds;
        c.Scale = 2;
        TGstBarcodeCandidateList pieces;
        TGstBarcodeCandidateItem linear = c;
        RefineLinear(image, linear, 16, 45, pieces);
        TGstBarcodeCandidateItem matrix = c;
        RefineMatrix(image, matrix, 16, 45, pieces);
        if (std::isnan(shape.Width) || shape.Width > 1e6) continue;  // no cut-out of such sizes
        for (const TGstBarcodeNormalizeStep& step : BuildNormalizeSteps(locator, c)) {
          for (bool straighten : {false, true}) {
            TGstBarcodeNormalizeStep s = step;
            s.Straighten = straighten;
            auto cut = CutOut(locator, &image, &c, s);
            ASSERT_NE(cut, nullptr);
          }
        }
      }
    }
    const TGstQuad quads[] = {
        {TGstPoint{-100, -100}, TGstPoint{200, -100}, TGstPoint{200, 200}, TGstPoint{-100, 200}},
        {TGstPoint{0, 0}, TGstPoint{30, 0}, TGstPoint{30, 20}, TGstPoint{0, 20}},
        {TGstPoint{5, 5}, TGstPoint{5, 5}, TGstPoint{5, 5}, TGstPoint{5, 5}},
    };
    for (const TGstQuad& q : quads) {
      FitQuadToBars(locator, image, q);
      CutOutQuad(locator, image, q);
    }
  }
}
