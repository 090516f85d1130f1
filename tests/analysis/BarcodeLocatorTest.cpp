// The barcode locator: settings, geometry helpers, block analysis and grouping, suppression,
// and locating real symbols in generated scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "BarcodeScenes.h"
#include "analysis/FlumariBarcodeLocator.h"
#include "analysis/FlumariBarcodeLocatorInternal.h"

namespace flumari {
namespace {

using test::SymbolFormat;

constexpr double kPi = std::numbers::pi;

TGstLumaImage Uniform(int32_t width, int32_t height, uint8_t value) {
  TGstLumaImage image;
  image.SetSize(width, height);
  std::fill(image.Pixels.begin(), image.Pixels.end(), value);
  return image;
}

TGstBarcodeCandidateItem Rect(TGstBarcodeCandidateKind kind, double cx, double cy, double w,
                              double h, double score, int32_t scale = 1) {
  TGstBarcodeCandidateItem c;
  c.Kind = kind;
  c.CenterX = cx;
  c.CenterY = cy;
  c.Width = w;
  c.Height = h;
  c.Score = score;
  c.Scale = scale;
  return c;
}

// ---- Settings ----

struct IntSetting {
  const char* Name;
  int32_t (TGstBarcodeLocator::*Get)() const;
  void (TGstBarcodeLocator::*Set)(int32_t);
  int32_t Default, Low, High;  // High = INT32_MAX when unbounded above
};

const IntSetting kIntSettings[] = {
    {"BlockSize", &TGstBarcodeLocator::BlockSize, &TGstBarcodeLocator::SetBlockSize, 16, 4, 64},
    {"MinEnergy", &TGstBarcodeLocator::MinEnergy, &TGstBarcodeLocator::SetMinEnergy, 1200, 0,
     INT32_MAX},
    {"MinCoherence", &TGstBarcodeLocator::MinCoherence, &TGstBarcodeLocator::SetMinCoherence, 75, 0,
     100},
    {"MaxMatrixCoherence", &TGstBarcodeLocator::MaxMatrixCoherence,
     &TGstBarcodeLocator::SetMaxMatrixCoherence, 45, 0, 100},
    {"EdgeLevel", &TGstBarcodeLocator::EdgeLevel, &TGstBarcodeLocator::SetEdgeLevel, 24, 1, 255},
    {"MinEdgeFraction", &TGstBarcodeLocator::MinEdgeFraction,
     &TGstBarcodeLocator::SetMinEdgeFraction, 25, 0, 100},
    {"MaxBalance", &TGstBarcodeLocator::MaxBalance, &TGstBarcodeLocator::SetMaxBalance, 35, 0, 100},
    {"MinBrightest", &TGstBarcodeLocator::MinBrightest, &TGstBarcodeLocator::SetMinBrightest, 150,
     0, 255},
    {"MinRange", &TGstBarcodeLocator::MinRange, &TGstBarcodeLocator::SetMinRange, 90, 0, 255},
    {"MinScore", &TGstBarcodeLocator::MinScore, &TGstBarcodeLocator::SetMinScore, 1000, 0,
     INT32_MAX},
    {"MaxCandidates", &TGstBarcodeLocator::MaxCandidates, &TGstBarcodeLocator::SetMaxCandidates, 8,
     1, INT32_MAX},
    {"MaxScale", &TGstBarcodeLocator::MaxScale, &TGstBarcodeLocator::SetMaxScale, 3, 1, 4},
    {"RegionLeft", &TGstBarcodeLocator::RegionLeft, &TGstBarcodeLocator::SetRegionLeft, 0, 0, 99},
    {"RegionTop", &TGstBarcodeLocator::RegionTop, &TGstBarcodeLocator::SetRegionTop, 0, 0, 99},
    {"RegionWidth", &TGstBarcodeLocator::RegionWidth, &TGstBarcodeLocator::SetRegionWidth, 100, 1,
     100},
    {"RegionHeight", &TGstBarcodeLocator::RegionHeight, &TGstBarcodeLocator::SetRegionHeight, 100,
     1, 100},
};

TEST(BarcodeLocatorSettings, DefaultsAndClampingOfEverySetting) {
  for (const IntSetting& s : kIntSettings) {
    SCOPED_TRACE(s.Name);
    TGstBarcodeLocator locator;
    int changes = 0;
    locator.OnChange = [&](TGstBarcodeLocator* sender) {
      EXPECT_EQ(sender, &locator);
      ++changes;
    };
    EXPECT_EQ((locator.*s.Get)(), s.Default);

    (locator.*s.Set)(s.Default);
    EXPECT_EQ(changes, 0) << "writing the stored value notifies nobody";

    (locator.*s.Set)(s.Low - 1000);
    EXPECT_EQ((locator.*s.Get)(), s.Low);
    (locator.*s.Set)(INT32_MIN);
    EXPECT_EQ((locator.*s.Get)(), s.Low);
    (locator.*s.Set)(INT32_MAX);
    EXPECT_EQ((locator.*s.Get)(), s.High);
    const int before = changes;
    (locator.*s.Set)(INT32_MAX);  // clamps to the stored value: no change
    EXPECT_EQ(changes, before);
    EXPECT_EQ(changes, s.Default == s.Low ? 1 : 2);
  }
  TGstBarcodeLocator locator;
  EXPECT_FALSE(locator.Enabled());
  int changes = 0;
  locator.OnChange = [&](TGstBarcodeLocator*) { ++changes; };
  locator.SetEnabled(false);
  locator.SetEnabled(true);
  locator.SetEnabled(true);
  EXPECT_EQ(changes, 1);
}

TEST(BarcodeLocatorSettings, PublishedInOrderAndStoredOnlyWhenNotDefault) {
  const auto& table = TGstBarcodeLocator::Properties();
  ASSERT_EQ(table.Properties().size(), 17u);
  EXPECT_EQ(table.Properties()[0].Name, "Enabled");
  for (size_t i = 0; i < std::size(kIntSettings); ++i)
    EXPECT_EQ(table.Properties()[i + 1].Name, kIntSettings[i].Name);

  TGstBarcodeLocator locator;
  EXPECT_TRUE(table.WriteStored(locator).empty());
  locator.SetMinScore(500);
  locator.SetEnabled(true);
  const auto stored = table.WriteStored(locator);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (std::pair<std::string, std::string>("Enabled", "True")));
  EXPECT_EQ(stored[1], (std::pair<std::string, std::string>("MinScore", "500")));

  TGstBarcodeLocator read;
  table.ReadAll(read, {{"BlockSize", "200"}, {"RegionWidth", "40"}});
  EXPECT_EQ(read.BlockSize(), 64) << "reading goes through the clamping writers";
  EXPECT_EQ(read.RegionWidth(), 40);
}

TEST(BarcodeLocatorSettings, AssignCopiesEverythingAndAlwaysNotifies) {
  TGstBarcodeLocator source;
  source.SetEnabled(true);
  source.SetBlockSize(8);
  source.SetMaxCandidates(3);
  source.SetRegionTop(20);
  TGstBarcodeLocator target;
  int changes = 0;
  target.OnChange = [&](TGstBarcodeLocator*) { ++changes; };
  target.Assign(source);
  EXPECT_EQ(changes, 1);
  const auto& table = TGstBarcodeLocator::Properties();
  EXPECT_EQ(table.WriteStored(target), table.WriteStored(source));
  target.Assign(source);
  EXPECT_EQ(changes, 2) << "also when nothing differed";

  struct Other : base::Persistent {
    const char* ClassName() const override { return "TOther"; }
  } other;
  try {
    target.Assign(other);
    FAIL() << "assigning a foreign object must fail";
  } catch (const base::AssignError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TOther to a TGstBarcodeLocator");
  }
  EXPECT_EQ(changes, 2);
}

// ---- Geometry ----

TEST(BarcodeLocatorGeometry, CornersContainmentAndAngles) {
  // Corners round halves to even: 7.5 -> 8, 12.5 -> 12, 8.5 -> 8, 11.5 -> 12.
  const TGstBarcodeCandidateItem c = Rect(gbcLinear, 10, 10, 5, 3, 0);
  const TGstQuad expected = {{{8, 8}, {12, 8}, {12, 12}, {8, 12}}};
  EXPECT_EQ(CandidateCorners(c), expected);
  TGstBarcodeCandidateItem cornered = c;
  cornered.HasCorners = true;
  cornered.Corners = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
  EXPECT_EQ(CandidateCorners(cornered), cornered.Corners);

  // Turned a quarter: Width now runs down the image.
  const TGstBarcodeCandidateItem turned = Rect(gbcLinear, 0, 0, 20, 4, 0);
  TGstBarcodeCandidateItem t = turned;
  t.Angle = kPi / 2;
  EXPECT_TRUE(CandidateContains(t, 0, 10));  // edge counts as inside
  EXPECT_FALSE(CandidateContains(t, 0, 10.01));
  EXPECT_FALSE(CandidateContains(t, 3, 0));
  EXPECT_TRUE(CandidateContains(turned, 10, -2));

  const TGstQuad square = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  const TGstQuad reversed = {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}};
  for (const TGstQuad& q : {square, reversed}) {
    EXPECT_TRUE(QuadContains(q, 5, 5));
    EXPECT_TRUE(QuadContains(q, 10, 5));
    EXPECT_TRUE(QuadContains(q, 0, 0));
    EXPECT_FALSE(QuadContains(q, 10.5, 5));
    EXPECT_FALSE(QuadContains(q, -1, -1));
  }

  EXPECT_NEAR(AngleDifference(0.1, kPi - 0.1), 0.2, 1e-12);
  EXPECT_NEAR(AngleDifference(-0.4, 0.4), 0.8, 1e-12);
  EXPECT_DOUBLE_EQ(AngleDifference(0, kPi / 2), kPi / 2);

  const auto a = Rect(gbcLinear, 0, 0, 10, 10, 5), b = Rect(gbcLinear, 0, 0, 20, 5, 9);
  EXPECT_EQ(CompareByAreaScore(a, b), 1);  // equal areas: higher score first
  EXPECT_EQ(CompareByAreaScore(b, a), -1);
  EXPECT_EQ(CompareByAreaScore(a, a), 0);
  EXPECT_EQ(CompareByScore(a, b), 1);
  EXPECT_EQ(CompareByScore(b, b), 0);
}

TEST(BarcodeLocatorGeometry, HalveImageAveragesRoundingUp) {
  TGstLumaImage image;
  image.SetSize(5, 3);
  const uint8_t pixels[] = {1, 2, 200, 201, 9,  //
                            2, 2, 255, 255, 9,  //
                            7, 7, 7,   7,   7};
  std::copy(std::begin(pixels), std::end(pixels), image.Pixels.begin());
  image.SetTransform(3, 4, 0.5, 2);
  const auto half = HalveImage(image);
  ASSERT_EQ(half->Width, 2);
  ASSERT_EQ(half->Height, 1);
  EXPECT_EQ(half->Stride, 2);
  EXPECT_EQ(half->Pixels[0], (1 + 2 + 2 + 2 + 2) >> 2);          // 9 / 4 -> 2
  EXPECT_EQ(half->Pixels[1], (200 + 201 + 255 + 255 + 2) >> 2);  // 228
  EXPECT_TRUE(half->IsIdentityTransform());

  EXPECT_TRUE(HalveImage(Uniform(1, 9, 0))->IsEmpty());
  EXPECT_TRUE(HalveImage(Uniform(9, 1, 0))->IsEmpty());
  EXPECT_TRUE(HalveImage(TGstLumaImage())->IsEmpty());
}

TEST(BarcodeLocatorGeometry, LinearCandidatesInsideAndCoverage) {
  const auto matrix = Rect(gbcMatrix, 50, 50, 40, 40, 5000);
  auto bars1 = Rect(gbcLinear, 40, 50, 10, 10, 5000);
  auto bars2 = Rect(gbcLinear, 60, 50, 10, 10, 5000);
  auto outside = Rect(gbcLinear, 95, 50, 10, 10, 5000);
  bars1.HasCorners = bars2.HasCorners = outside.HasCorners = true;
  bars1.Corners = CandidateCorners(Rect(gbcLinear, 40, 50, 20, 40, 0));  // the left half
  bars2.Corners = CandidateCorners(Rect(gbcLinear, 60, 50, 20, 40, 0));
  auto uncornered = Rect(gbcLinear, 50, 50, 10, 10, 5000);
  auto otherMatrix = Rect(gbcMatrix, 50, 50, 10, 10, 5000);
  otherMatrix.HasCorners = true;
  otherMatrix.Corners = bars1.Corners;

  EXPECT_EQ(CountLinearInside(matrix, {&bars1, &bars2, &outside, &uncornered, &otherMatrix}), 2);
  EXPECT_EQ(CountLinearInside(matrix, {&uncornered, &otherMatrix, &outside}), 0);

  EXPECT_DOUBLE_EQ(LinearCoverage(matrix, {}), 0);
  EXPECT_DOUBLE_EQ(LinearCoverage(matrix, {&bars1}), 0.5);
  EXPECT_DOUBLE_EQ(LinearCoverage(matrix, {&bars1, &bars2}), 1.0);
  EXPECT_DOUBLE_EQ(LinearCoverage(matrix, {&otherMatrix, &uncornered}), 0);
}

// ---- Block analysis and grouping ----

// A level with the defaults over an image, its grid set up.
struct LevelFixture {
  TGstBarcodeLocator Settings;
  TGstBarcodeCandidateList List;
  TGstLumaImage Image;
  std::unique_ptr<TLocatorLevel> Level;
  explicit LevelFixture(TGstLumaImage image, int32_t scale = 1) : Image(std::move(image)) {
    Level = std::make_unique<TLocatorLevel>(Settings, Image, scale, List);
  }
};

TEST(BarcodeLocatorBlocks, RegionOfInterestInBlocks) {
  struct Case {
    int32_t Left, Top, Width, Height;
    int32_t X0, X1, Y0, Y1;
  };
  // A 160 x 48 level: 10 x 3 blocks of 16 pixels.
  const Case cases[] = {
      {0, 0, 100, 100, 0, 9, 0, 2},
      {50, 0, 1, 100, 5, 5, 0, 2},    // one column: 10 * 51 / 100 - 1 = 4, raised to 5
      {99, 0, 100, 100, 9, 9, 0, 2},  // the last column
      {25, 40, 50, 30, 2, 6, 1, 1},
      {0, 99, 100, 100, 0, 9, 2, 2},
  };
  for (const Case& c : cases) {
    LevelFixture f(Uniform(160, 48, 200));
    f.Settings.SetRegionLeft(c.Left);
    f.Settings.SetRegionTop(c.Top);
    f.Settings.SetRegionWidth(c.Width);
    f.Settings.SetRegionHeight(c.Height);
    ASSERT_TRUE(f.Level->SetUpGrid());
    EXPECT_EQ(f.Level->x0, c.X0) << c.Left << "/" << c.Width;
    EXPECT_EQ(f.Level->x1, c.X1) << c.Left << "/" << c.Width;
    EXPECT_EQ(f.Level->y0, c.Y0) << c.Top << "/" << c.Height;
    EXPECT_EQ(f.Level->y1, c.Y1) << c.Top << "/" << c.Height;
  }
  // A 47 x 100 level has two block columns: nothing to analyse.
  LevelFixture narrow(Uniform(47, 100, 200));
  EXPECT_FALSE(narrow.Level->SetUpGrid());
}

// Vertical stripes of the given period over the whole image, dark 20 and light 230.
TGstLumaImage Stripes(int32_t width, int32_t height, int period) {
  TGstLumaImage image;
  image.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      image.Pixels[size_t(y) * width + x] = (x / (period / 2)) % 2 ? 230 : 20;
  return image;
}

TEST(BarcodeLocatorBlocks, BlockClassification) {
  {
    LevelFixture f(Uniform(64, 64, 128));
    ASSERT_TRUE(f.Level->SetUpGrid());
    f.Level->AnalyzeRegion();
    for (size_t i = 0; i < f.Level->Kinds.size(); ++i) {
      EXPECT_EQ(f.Level->Kinds[i], bkNone);
      EXPECT_EQ(f.Level->Energies[i], 0.0);
    }
  }
  {
    // Bars across x: linear blocks with the angle across the bars (0).
    LevelFixture f(Stripes(64, 64, 6));
    ASSERT_TRUE(f.Level->SetUpGrid());
    f.Level->AnalyzeBlock(1, 1);
    EXPECT_EQ(f.Level->Kinds[1 * 4 + 1], bkLinear);
    EXPECT_NEAR(f.Level->Angles[1 * 4 + 1], 0.0, 1e-9);
    EXPECT_GT(f.Level->Sharpness[1 * 4 + 1], 0.0);
  }
  {
    // One blurred black-to-white step through the block: many edge pixels, all projections
    // of one sign, coherence near 100 %: neither bars nor matrix.
    TGstLumaImage step;
    step.SetSize(64, 64);
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x)
        step.Pixels[size_t(y) * 64 + x] = uint8_t(std::clamp(20 + (x - 16) * 30, 20, 230));
    LevelFixture f(std::move(step));
    ASSERT_TRUE(f.Level->SetUpGrid());
    f.Level->AnalyzeBlock(1, 1);
    EXPECT_GT(f.Level->Energies[1 * 4 + 1], f.Settings.MinEnergy());
    EXPECT_EQ(f.Level->Kinds[1 * 4 + 1], bkNone);
  }
  {
    // A checkerboard of 4-pixel squares: matrix-like, no dominant direction.
    TGstLumaImage board;
    board.SetSize(64, 64);
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x)
        board.Pixels[size_t(y) * 64 + x] = ((x / 4 + y / 4) % 2) ? 230 : 20;
    LevelFixture f(std::move(board));
    ASSERT_TRUE(f.Level->SetUpGrid());
    f.Level->AnalyzeBlock(1, 1);
    EXPECT_EQ(f.Level->Kinds[1 * 4 + 1], bkMatrix);
  }
}

// The stripes lit by `light`(x) across the picture: a dim room, a gradient, a dark room.
TGstLumaImage LitStripes(double (*light)(double x)) {
  TGstLumaImage image = Stripes(512, 256, 6);
  for (int32_t y = 0; y < image.Height; ++y)
    for (int32_t x = 0; x < image.Width; ++x) {
      uint8_t& p = image.Pixels[size_t(y) * image.Width + x];
      p = uint8_t(std::lround(p * light(double(x) / (image.Width - 1))));
    }
  return image;
}

TEST(BarcodeLocatorBlocks, ThresholdsFollowTheLocalWhite) {
  struct Case {
    const char* Name;
    double (*Light)(double x);
    bool Bars;  // every block is a bars block
  };
  const Case cases[] = {
      {"full light", [](double) { return 1.0; }, true},
      {"dimmed x 0.5", [](double) { return 0.5; }, true},
      {"gradient x 0.3 .. x 1.0", [](double x) { return 0.3 + 0.7 * x; }, true},
      {"nearly black, x 0.09", [](double) { return 0.09; }, false},
  };
  for (const Case& c : cases) {
    LevelFixture f(LitStripes(c.Light));
    ASSERT_TRUE(f.Level->SetUpGrid());
    f.Level->AnalyzeRegion();
    const TLocatorLevel& level = *f.Level;
    for (int32_t row = 0; row < level.bh; ++row)
      for (int32_t col = 0; col < level.bw; ++col) {
        const size_t i = size_t(row) * level.bw + col;
        // The stripes' white where the block lies, and the light it gives.
        const double white = 230 * c.Light((col + 0.5) * level.bs / 511.0);
        const double expected = std::clamp(white / kFullWhite, kLeastLight, 1.0);
        EXPECT_NEAR(level.Lights[i], expected, 0.1) << c.Name << ", block " << col << "," << row;
        // Where the white reaches kFullWhite, the settings hold exactly as they are.
        if (white >= kFullWhite) {
          EXPECT_EQ(level.Lights[i], 1.0) << c.Name;
        }
        if (col > 0 && col + 1 < level.bw && row > 0 && row + 1 < level.bh) {
          EXPECT_EQ(level.Kinds[i], c.Bars ? bkLinear : bkNone)
              << c.Name << ", block " << col << "," << row;
        }
      }
  }
}

TEST(BarcodeLocatorBlocks, FirstAndLastPixelRowsAndColumns) {
  // Only the outermost pixel rows and columns vary. Gradients are never centred on them, but
  // the second row and column see them through their neighbours.
  TGstLumaImage image = Uniform(48, 48, 200);
  for (int32_t i = 0; i < 48; ++i) {
    image.Pixels[i] = image.Pixels[size_t(47) * 48 + i] = uint8_t(i % 2 ? 0 : 255);
    image.Pixels[size_t(i) * 48] = image.Pixels[size_t(i) * 48 + 47] = uint8_t(i % 2 ? 0 : 255);
  }
  LevelFixture f(std::move(image));
  ASSERT_TRUE(f.Level->SetUpGrid());
  f.Level->AnalyzeRegion();
  // Block (1, 1) touches no border pixel through any gradient.
  EXPECT_EQ(f.Level->Energies[1 * 3 + 1], 0.0);
  // Block (0, 0): pixel (1, 1) reads (0, 1) and (1, 0); 15 + 15 of its gradients see the border.
  EXPECT_GT(f.Level->Energies[0], 0.0);
  // Block (2, 2) reads up to pixel 47 through pixel 46's gradients.
  EXPECT_GT(f.Level->Energies[2 * 3 + 2], 0.0);
}

// A level whose block kinds, angles and energies are set by hand, on a white image.
struct GroupingFixture : LevelFixture {
  GroupingFixture(int32_t blocksWide, int32_t blocksHigh, int32_t scale = 1)
      : LevelFixture(Uniform(blocksWide * 16, blocksHigh * 16, 255), scale) {
    EXPECT_TRUE(Level->SetUpGrid());
  }
  void Mark(int32_t col, int32_t row, TBlockKind kind, double angle = 0, double energy = 5000) {
    const size_t i = size_t(row) * Level->bw + col;
    Level->Kinds[i] = kind;
    Level->Angles[i] = angle;
    Level->Energies[i] = energy;
  }
  void Finish() {
    Level->GroupRegion();
    Level->EmitCandidates();
  }
};

TEST(BarcodeLocatorBlocks, SmallGroupsGiveNoCandidate) {
  struct Case {
    const char* Name;
    std::vector<std::pair<int, int>> Blocks;
    TBlockKind Kind;
    size_t Candidates;
  };
  const Case cases[] = {
      {"bars group of two blocks", {{2, 2}, {3, 2}}, bkLinear, 0},
      {"bars group of three blocks in a row", {{2, 2}, {3, 2}, {4, 2}}, bkLinear, 1},
      {"bars group three blocks high only", {{2, 2}, {2, 3}, {2, 4}}, bkLinear, 0},
      {"matrix group of four in one row", {{2, 2}, {3, 2}, {4, 2}, {5, 2}}, bkMatrix, 0},
      {"matrix group of 2 x 2", {{2, 2}, {3, 2}, {2, 3}, {3, 3}}, bkMatrix, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GroupingFixture f(10, 10);
    for (auto [col, row] : c.Blocks) f.Mark(col, row, c.Kind);
    f.Finish();
    ASSERT_EQ(f.List.size(), c.Candidates);
    if (c.Candidates == 1) {
      const TGstBarcodeCandidateItem& item = *f.List[0];
      EXPECT_EQ(item.BlockCount, int32_t(c.Blocks.size()));
      EXPECT_EQ(item.Scale, 1);
      EXPECT_DOUBLE_EQ(item.Score,
                       5000.0 * c.Blocks.size() /
                           double((f.Level->Groups[0].MaxCol - f.Level->Groups[0].MinCol + 1) *
                                  (f.Level->Groups[0].MaxRow - f.Level->Groups[0].MinRow + 1)));
      EXPECT_DOUBLE_EQ(item.Brightness, 255.0);
    }
  }
}

TEST(BarcodeLocatorBlocks, GroupingAndMerging) {
  {
    // Touching bars blocks that turn by more than 0.3 rad are separate groups, and close
    // groups with seed angles that far apart never merge.
    GroupingFixture f(12, 6);
    for (int col = 1; col <= 3; ++col) f.Mark(col, 2, bkLinear, 0.0);
    for (int col = 4; col <= 6; ++col) f.Mark(col, 2, bkLinear, 0.5);
    f.Level->GroupRegion();
    ASSERT_EQ(f.Level->Groups.size(), 2u);
    EXPECT_EQ(f.Level->Groups[0].Count, 3);
    EXPECT_EQ(f.Level->Groups[1].Count, 3);
  }
  {
    // Angles near +-pi/2 are the same direction.
    GroupingFixture f(12, 6);
    f.Mark(1, 2, bkLinear, kPi / 2 - 0.05);
    f.Mark(2, 2, bkLinear, -kPi / 2 + 0.05);
    f.Mark(3, 2, bkLinear, kPi / 2 - 0.05);
    f.Level->GroupRegion();
    ASSERT_EQ(f.Level->Groups.size(), 1u);
  }
  {
    // Two matrix groups two blocks apart merge; three blocks apart they do not.
    GroupingFixture f(16, 6);
    for (int col : {1, 2, 4, 5, 8, 9})
      for (int row : {1, 2}) f.Mark(col, row, bkMatrix);
    f.Level->GroupRegion();
    ASSERT_EQ(f.Level->Groups.size(), 3u);
    EXPECT_EQ(f.Level->Groups[0].Count, 8);
    EXPECT_EQ(f.Level->Groups[0].MaxCol, 5);
    EXPECT_EQ(f.Level->Groups[1].Count, 0);
    EXPECT_EQ(f.Level->Groups[2].Count, 4);
    EXPECT_EQ(f.Level->FindGroupRoot(1), 0);
    EXPECT_EQ(f.Level->FindGroupRoot(2), 2);
    f.Level->EmitCandidates();
    ASSERT_EQ(f.List.size(), 2u);
    // Highest score first: 4 blocks in a box of 4 beat 8 blocks in a box of 10.
    EXPECT_DOUBLE_EQ(f.List[0]->Score, 5000.0);
    const TGstBarcodeCandidateItem& merged = *f.List[1];
    EXPECT_DOUBLE_EQ(merged.Score, 5000.0 * 8 / 10);
    // The merged group's members come from both of its parts.
    EXPECT_EQ(merged.BlockCount, 8);
    EXPECT_DOUBLE_EQ(merged.Width, 5 * 16.0);
    EXPECT_DOUBLE_EQ(merged.Height, 2 * 16.0);
    EXPECT_DOUBLE_EQ(merged.CenterX, 3.5 * 16.0);
    EXPECT_DOUBLE_EQ(merged.CenterY, 2 * 16.0);
    EXPECT_EQ(merged.Bounds, (TGstBoundsRect{16, 16, 6 * 16, 3 * 16}));
  }
}

TEST(BarcodeLocatorBlocks, ImplausibleCandidatesDoNotCountTowardTheLimit) {
  // Three bars groups: the best is only two blocks long across its bars (angle pi/2 runs
  // down, the group lies along x), so it is dropped without using the level's one place.
  GroupingFixture f(20, 12, 4);
  f.Settings.SetMaxCandidates(1);
  for (int col = 1; col <= 3; ++col) f.Mark(col, 1, bkLinear, kPi / 2, 9000);  // 16 px high
  for (int col = 1; col <= 4; ++col) f.Mark(col, 6, bkLinear, 0, 6000);
  for (int col = 10; col <= 13; ++col) f.Mark(col, 6, bkLinear, 0, 5000);
  f.Finish();
  ASSERT_EQ(f.List.size(), 1u);
  const TGstBarcodeCandidateItem& c = *f.List[0];
  EXPECT_DOUBLE_EQ(c.Score, 6000.0);
  // Level pixels times the level's factor.
  EXPECT_EQ(c.Scale, 4);
  EXPECT_DOUBLE_EQ(c.Width, 4 * 64.0);
  EXPECT_DOUBLE_EQ(c.CenterX, 3 * 64.0);
  EXPECT_DOUBLE_EQ(c.CenterY, 6.5 * 64.0);
  EXPECT_EQ(c.Bounds, (TGstBoundsRect{64, 6 * 64, 5 * 64, 7 * 64}));
  EXPECT_DOUBLE_EQ(c.Angle, 0.0);
}

// ---- Suppression ----

TEST(BarcodeLocatorSuppression, WhoSurvives) {
  struct Case {
    const char* Name;
    TGstBarcodeCandidateItem First, Second;  // in area order
    std::vector<int> Survivors;              // 0: First, 1: Second
  };
  const int32_t minScore = 1000;
  const Case cases[] = {
      {"same scale, similar size: higher score wins",
       Rect(gbcLinear, 100, 100, 100, 50, 2000),
       Rect(gbcLinear, 105, 100, 95, 50, 3000),
       {1}},
      {"same scale, equal scores: the larger (first) wins",
       Rect(gbcLinear, 100, 100, 100, 50, 2000),
       Rect(gbcLinear, 105, 100, 95, 50, 2000),
       {0}},
      {"small inside large loses whatever its score",
       Rect(gbcMatrix, 100, 100, 100, 100, 10),
       Rect(gbcMatrix, 110, 100, 60, 60, 90000),
       {0}},
      {"bars inside matrix is not compared",
       Rect(gbcMatrix, 100, 100, 100, 100, 5000),
       Rect(gbcLinear, 100, 100, 40, 40, 10),
       {0, 1}},
      {"centres not mutual: both stay",
       Rect(gbcLinear, 100, 100, 200, 20, 5000),
       Rect(gbcLinear, 180, 100, 150, 20, 6000),
       {0, 1}},
      {"finer level wins over coarser",
       Rect(gbcLinear, 100, 100, 100, 50, 9000, 4),
       Rect(gbcLinear, 100, 100, 95, 50, 2000, 1),
       {1}},
      {"finer below MinScore loses to a higher coarser",
       Rect(gbcLinear, 100, 100, 100, 50, 1500, 4),
       Rect(gbcLinear, 100, 100, 95, 50, 900, 1),
       {0}},
      {"coarser beats a finer below MinScore with a higher score",
       Rect(gbcLinear, 100, 100, 100, 50, 900, 1),
       Rect(gbcLinear, 100, 100, 95, 50, 1500, 2),
       {1}},
      {"coarser loses to a finer at MinScore",
       Rect(gbcLinear, 100, 100, 100, 50, 1000, 1),
       Rect(gbcLinear, 100, 100, 95, 50, 1500, 2),
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGstBarcodeCandidateItem first = c.First, second = c.Second;
    const auto kept = SuppressCovered({&first, &second}, minScore);
    std::vector<int> survivors;
    for (const TGstBarcodeCandidateItem* k : kept) survivors.push_back(k == &first ? 0 : 1);
    EXPECT_EQ(survivors, c.Survivors);
  }

  // A winner displaces every kept candidate it beats, then joins at the end.
  auto q1 = Rect(gbcLinear, 100, 100, 100, 50, 10);
  auto q2 = Rect(gbcLinear, 170, 100, 100, 50, 20);  // q1 and q2 do not hold each other's centre
  auto other = Rect(gbcLinear, 600, 100, 100, 50, 1);
  auto c = Rect(gbcLinear, 135, 100, 99, 50, 30);  // holds both centres, both hold its own
  const auto kept = SuppressCovered({&q1, &q2, &other, &c}, minScore);
  EXPECT_EQ(kept, (std::vector<TGstBarcodeCandidateItem*>{&other, &c}));
}

// ---- Locate ----

struct LevelLog {
  std::vector<std::array<int32_t, 4>> Levels;  // number, scale, width, height
  TLocatorTrace Trace;
  LevelLog() {
    Trace.Level = [this](int32_t n, int32_t scale, int32_t w, int32_t h, uint64_t) {
      Levels.push_back({n, scale, w, h});
    };
  }
};

TEST(BarcodeLocatorLocate, PyramidLevels) {
  struct Case {
    int32_t Width, Height;
    std::vector<std::array<int32_t, 4>> Levels;
  };
  const Case cases[] = {
      {40, 30, {{1, 1, 40, 30}, {2, 2, 20, 15}, {3, 4, 10, 7}}},
      {1920, 1080, {{1, 1, 1920, 1080}, {2, 2, 960, 540}, {3, 4, 480, 270}}},
      {3840, 2160, {{1, 1, 3840, 2160}, {2, 2, 1920, 1080}, {3, 4, 960, 540}, {4, 8, 480, 270}}},
      {7, 3, {{1, 1, 7, 3}, {2, 2, 3, 1}}},  // the next half would be empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    const TGstLumaImage image = Uniform(c.Width, c.Height, 180);
    TGstBarcodeLocator locator;
    LevelLog log;
    TGstBarcodeCandidateList candidates;
    LocateTraced(locator, &image, candidates, &log.Trace);
    EXPECT_EQ(log.Levels, c.Levels);
    EXPECT_TRUE(candidates.empty());
  }
}

TEST(BarcodeLocatorLocate, BadInputGivesNothing) {
  TGstBarcodeLocator locator;
  TGstBarcodeCandidateList candidates;
  locator.Locate(nullptr, candidates);
  TGstLumaImage empty;
  locator.Locate(&empty, candidates);
  const TGstLumaImage one = Uniform(1, 1, 0);
  locator.Locate(&one, candidates);

  // Images whose fields do not describe their pixels are never read past their store.
  test::SceneOptions options;
  options.Width = 320;
  options.Height = 240;
  options.Formats = {SymbolFormat::EAN13};
  options.RandomAngles = false;
  const test::Scene scene = test::MakeScene(options);
  TGstLumaImage shortStride;
  shortStride.Assign(scene.Image);
  shortStride.Stride = shortStride.Width - 1;
  locator.Locate(&shortStride, candidates);
  TGstLumaImage tooTall;
  tooTall.Assign(scene.Image);
  tooTall.Height += 1;
  locator.Locate(&tooTall, candidates);
  TGstLumaImage hugeClaim;
  hugeClaim.Assign(scene.Image);
  hugeClaim.Width = 1 << 20;
  hugeClaim.Height = 1 << 20;
  hugeClaim.Stride = 1 << 20;
  locator.Locate(&hugeClaim, candidates);
  EXPECT_TRUE(candidates.empty());

  // The same pixels, described correctly, are located.
  locator.Locate(&scene.Image, candidates);
  EXPECT_FALSE(candidates.empty());
}

// ---- Generated scenes ----

double AngleError(double found, double drawn, double period) {
  return std::fabs(std::remainder(found - drawn, period)) * 180 / kPi;
}

// The candidate of the symbol's kind on its centre, cornered ones first.
const TGstBarcodeCandidateItem* FindFor(const TGstBarcodeCandidateList& candidates,
                                        const test::PlacedSymbol& s) {
  const TGstBarcodeCandidateItem* found = nullptr;
  for (const auto& c : candidates) {
    if (!CandidateContains(*c, s.CenterX, s.CenterY)) continue;
    if (test::IsBarsFormat(s.Format) && c->Kind != gbcLinear) continue;
    if (test::IsMatrixFormat(s.Format) && c->Kind != gbcMatrix) continue;
    if (found == nullptr || (c->HasCorners && !found->HasCorners)) found = c.get();
  }
  return found;
}

// Checks that every drawn symbol was found; with `exact`, with corners and its angle within
// one degree (modulo a quarter turn for matrix codes).
void ExpectAllFound(const test::Scene& scene, const TGstBarcodeCandidateList& candidates,
                    bool exact) {
  for (const test::PlacedSymbol& s : scene.Symbols) {
    SCOPED_TRACE(std::string(test::FormatName(s.Format)) + " at angle " +
                 std::to_string(s.Angle * 180 / kPi));
    if (s.Format == SymbolFormat::PDF417) {
      // Stacked rows of bars: located as bars or matrix, in one or several pieces.
      bool covered = false;
      for (const auto& c : candidates) covered |= QuadContains(s.Corners, c->CenterX, c->CenterY);
      EXPECT_TRUE(covered);
      continue;
    }
    const TGstBarcodeCandidateItem* c = FindFor(candidates, s);
    ASSERT_NE(c, nullptr);
    if (!exact) continue;
    EXPECT_TRUE(c->HasCorners);
    const double period = test::IsMatrixFormat(s.Format) ? kPi / 2 : kPi;
    EXPECT_LE(AngleError(c->Angle, s.Angle, period), 1.0);
  }
}

// Several codes in one 1920 x 1080 scene, every format, modules of 2 to 8 pixels (as large
// as each code's cell allows).
TEST(BarcodeLocatorScenes, FindsEveryCodeOfACleanScene) {
  for (uint64_t seed : {1, 2, 3, 7}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test::SceneOptions options;
    options.Seed = seed;
    options.Formats.assign(std::begin(test::kAllFormats), std::end(test::kAllFormats));
    options.ModuleMin = 2;
    options.ModuleMax = 8;
    const test::Scene scene = test::MakeScene(options);
    TGstBarcodeLocator locator;
    locator.SetMaxCandidates(16);
    TGstBarcodeCandidateList candidates;
    locator.Locate(&scene.Image, candidates);
    ExpectAllFound(scene, candidates, true);
  }
}

// One code alone, every format at every module size from 2 to 8 pixels, at angles around the
// full circle (a different set for every format and size), on plain paper and on a shaded
// background with blobs and lines: found with corners at its angle.
TEST(BarcodeLocatorScenes, RotatedThroughTheFullCircleAndScaled) {
  struct Surface {
    const char* Name;
    uint64_t BackgroundSeed;  // 0: plain paper
    int32_t ModuleMin;
    int Angles;  // per format and module size, spread over the circle
  };
  const Surface surfaces[] = {{"plain paper", 0, 2, 3}, {"shaded background", 11, 2, 1}};
  std::map<int32_t, TGstLumaImage> backgrounds;  // by side, made once
  for (const Surface& surface : surfaces)
    for (size_t f = 0; f < std::size(test::kAllFormats); ++f) {
      const SymbolFormat format = test::kAllFormats[f];
      const test::Symbol symbol = test::MakeSymbol(format);
      // PDF417's rows of two-pixel modules are three pixels high: too fine for the blocks.
      const int32_t moduleMin = format == SymbolFormat::PDF417 ? 3 : surface.ModuleMin;
      for (int32_t module = moduleMin; module <= 8; ++module)
        for (int k = 0; k < surface.Angles; ++k) {
          const int degrees = (k * 360 / surface.Angles + 47 * module + 29 * int(f) + 7) % 360;
          SCOPED_TRACE(std::string(surface.Name) + ", " + test::FormatName(format) + ", module " +
                       std::to_string(module) + ", " + std::to_string(degrees) + " degrees");
          test::SymbolPlacement where;
          where.Angle = degrees * kPi / 180;
          where.Module = module;
          double width = 0, height = 0;
          test::SymbolSize(symbol, format, where, width, height);
          const int32_t side = (int32_t(std::hypot(width, height) + 40 * module) / 200 + 1) * 200;
          test::Scene scene;
          if (surface.BackgroundSeed == 0) {
            scene.Image = Uniform(side, side, 225);
          } else {
            auto made = backgrounds.find(side);
            if (made == backgrounds.end())
              made = backgrounds
                         .emplace(side, test::Background(side, side, surface.BackgroundSeed))
                         .first;
            scene.Image.Assign(made->second);
          }
          where.CenterX = side / 2.0 + 0.3;
          where.CenterY = side / 2.0 - 0.2;
          scene.Symbols.push_back(test::DrawSymbol(scene.Image, symbol, format, where));
          TGstBarcodeLocator locator;
          TGstBarcodeCandidateList candidates;
          locator.Locate(&scene.Image, candidates);
          ExpectAllFound(scene, candidates, true);
        }
    }
}

// Codes that once came back without corners, at a wrong angle or not at all: a coarse group
// that took in the code's surroundings suppressed the finer candidate on the code alone, or
// the matrix refinement found regions it could not cut and dropped the code.
struct CoarseGroupCase {
  SymbolFormat Format;
  int Degrees;
  double Module;
  uint64_t BackgroundSeed;  // 0: plain paper
  int32_t Side;
};
const CoarseGroupCase kCoarseGroupCases[] = {
    {SymbolFormat::Codabar, 112, 5, 0, 674},     {SymbolFormat::DataMatrix, 133, 6, 11, 492},
    {SymbolFormat::Aztec, 27, 6, 11, 640},       {SymbolFormat::Aztec, 117, 6, 11, 640},
    {SymbolFormat::DataMatrix, 47, 7, 11, 640},  {SymbolFormat::DataMatrix, 317, 7, 11, 640},
    {SymbolFormat::DataMatrix, 23, 3, 0, 400},   {SymbolFormat::QRCode, 43, 3, 0, 400},
};

test::Scene CoarseGroupScene(const CoarseGroupCase& c) {
  test::Scene scene;
  scene.Image = c.BackgroundSeed == 0 ? Uniform(c.Side, c.Side, 225)
                                      : test::Background(c.Side, c.Side, c.BackgroundSeed);
  test::SymbolPlacement where;
  where.CenterX = c.Side / 2.0;
  where.CenterY = c.Side / 2.0;
  where.Angle = c.Degrees * kPi / 180;
  where.Module = c.Module;
  scene.Symbols.push_back(test::DrawSymbol(scene.Image, test::MakeSymbol(c.Format), c.Format, where));
  return scene;
}

std::string CoarseGroupName(const CoarseGroupCase& c) {
  return std::string(test::FormatName(c.Format)) + " at " + std::to_string(c.Degrees) +
         " degrees, module " + std::to_string(c.Module);
}

TEST(BarcodeLocatorScenes, CodesInTexturedOrCoarseGroups) {
  for (const CoarseGroupCase& c : kCoarseGroupCases) {
    SCOPED_TRACE(CoarseGroupName(c));
    const test::Scene scene = CoarseGroupScene(c);
    TGstBarcodeLocator locator;
    TGstBarcodeCandidateList candidates;
    locator.Locate(&scene.Image, candidates);
    ExpectAllFound(scene, candidates, true);
  }
}

// Callers budget a call's time by MaxCandidates: the finer candidates that stand in for a
// coarse group that refined to nothing count against it, per kind, like the kept ones.
TEST(BarcodeLocatorScenes, RefinementsStayWithinMaxCandidates) {
  std::vector<test::Scene> scenes;
  for (const CoarseGroupCase& c : kCoarseGroupCases) scenes.push_back(CoarseGroupScene(c));
  for (const test::SceneOptions& o : test::BenchmarkScenes(4)) scenes.push_back(test::MakeScene(o));
  for (int32_t most : {1, 2, 3, 8}) {
    for (size_t s = 0; s < scenes.size(); ++s) {
      SCOPED_TRACE("scene " + std::to_string(s) + ", MaxCandidates " + std::to_string(most));
      TGstBarcodeLocator locator;
      locator.SetMaxCandidates(most);
      std::map<TGstBarcodeCandidateKind, int32_t> refinements;
      TLocatorTrace trace;
      trace.Refine = [&](TGstBarcodeCandidateKind kind, uint64_t) { ++refinements[kind]; };
      TGstBarcodeCandidateList candidates;
      LocateTraced(locator, &scenes[s].Image, candidates, &trace);
      EXPECT_LE(refinements[gbcLinear], most);
      EXPECT_LE(refinements[gbcMatrix], most);
      EXPECT_LE(int32_t(candidates.size()), most);
    }
  }
}

TEST(BarcodeLocatorScenes, BlurNoiseAndJpeg) {
  const std::vector<SymbolFormat> all(std::begin(test::kAllFormats), std::end(test::kAllFormats));
  const std::vector<SymbolFormat> six = {SymbolFormat::EAN13,      SymbolFormat::Code39,
                                         SymbolFormat::QRCode,     SymbolFormat::DataMatrix,
                                         SymbolFormat::UPCA,       SymbolFormat::Aztec};
  struct Case {
    const char* Name;
    int Blur, Noise, Quality;
    const std::vector<SymbolFormat>* Formats;
    double ModuleMin, ModuleMax;
  };
  // A blur of a pixel's radius leaves codes of two-pixel modules with too little contrast for
  // the blocks; blurred scenes start at four.
  const Case cases[] = {{"noisy", 0, 10, 0, &all, 2, 8},
                        {"JPEG", 0, 0, 70, &all, 2, 8},
                        {"blurred", 1, 0, 0, &six, 4, 6},
                        {"all three", 1, 6, 80, &six, 4, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::SceneOptions options;
    options.Seed = 21;
    options.Formats = *c.Formats;
    options.ModuleMin = c.ModuleMin;
    options.ModuleMax = c.ModuleMax;
    options.BlurRadius = c.Blur;
    options.Noise = c.Noise;
    options.JpegQuality = c.Quality;
    const test::Scene scene = test::MakeScene(options);
    TGstBarcodeLocator locator;
    locator.SetMaxCandidates(16);
    TGstBarcodeCandidateList candidates;
    locator.Locate(&scene.Image, candidates);
    ExpectAllFound(scene, candidates, true);
  }
}

TEST(BarcodeLocatorScenes, TwoCodesSideBySideAreTwoCandidates) {
  // Quiet zones touching: one group of blocks at first, two codes after refinement.
  TGstLumaImage image = test::Background(900, 400, 3);
  const test::Symbol symbol = test::MakeSymbol(SymbolFormat::EAN13);
  test::Scene scene;
  for (double x : {260.0, 605.0}) {
    test::SymbolPlacement where;
    where.CenterX = x;
    where.CenterY = 200;
    where.Module = 3;
    where.Angle = 0;
    scene.Symbols.push_back(test::DrawSymbol(image, symbol, SymbolFormat::EAN13, where));
  }
  scene.Image = std::move(image);
  TGstBarcodeLocator locator;
  TGstBarcodeCandidateList candidates;
  locator.Locate(&scene.Image, candidates);
  const auto* left = FindFor(candidates, scene.Symbols[0]);
  const auto* right = FindFor(candidates, scene.Symbols[1]);
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  EXPECT_NE(left, right);
  EXPECT_FALSE(CandidateContains(*left, scene.Symbols[1].CenterX, scene.Symbols[1].CenterY));
  EXPECT_FALSE(CandidateContains(*right, scene.Symbols[0].CenterX, scene.Symbols[0].CenterY));
}

TEST(BarcodeLocatorScenes, NoMatrixCandidateOverTwoFoundBarsCodes) {
  // Two small bars codes one above the other look like a matrix code at first; once both
  // are found with corners, a matrix candidate holding both is not returned.
  struct Case {
    double Module, Gap;
  };
  for (const Case& c : {Case{1.5, 0}, Case{2, 30}}) {
    SCOPED_TRACE("module " + std::to_string(c.Module));
    TGstLumaImage image = test::Background(800, 800, 3);
    const test::Symbol symbol = test::MakeSymbol(SymbolFormat::EAN8);
    std::vector<test::PlacedSymbol> placed;
    for (int i = 0; i < 2; ++i) {
      test::SymbolPlacement where;
      where.CenterX = 400;
      where.CenterY = 400 + (i - 0.5) * (32 * c.Module + c.Gap);
      where.Module = c.Module;
      placed.push_back(test::DrawSymbol(image, symbol, SymbolFormat::EAN8, where));
    }
    const auto overBoth = [&](const TGstBarcodeCandidateList& list) {
      int count = 0;
      for (const auto& k : list)
        count += k->Kind == gbcMatrix &&
                 CandidateContains(*k, placed[0].CenterX, placed[0].CenterY) &&
                 CandidateContains(*k, placed[1].CenterX, placed[1].CenterY);
      return count;
    };
    TGstBarcodeLocator locator;
    locator.SetMinScore(INT32_MAX);
    TGstBarcodeCandidateList unrefined;
    locator.Locate(&image, unrefined);
    ASSERT_EQ(overBoth(unrefined), 1);

    locator.SetMinScore(1000);
    TGstBarcodeCandidateList refined;
    locator.Locate(&image, refined);
    EXPECT_EQ(overBoth(refined), 0);
    int bars = 0;
    for (const auto& k : refined) bars += k->Kind == gbcLinear && k->HasCorners;
    EXPECT_EQ(bars, 2);
  }
}

TEST(BarcodeLocatorScenes, ScenesWithoutCodesGiveFewCandidates) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    test::SceneOptions options;
    options.Seed = seed;
    options.Noise = int(seed % 3) * 5;
    options.JpegQuality = seed % 2 ? 75 : 0;
    const test::Scene scene = test::MakeScene(options);
    TGstBarcodeLocator locator;
    TGstBarcodeCandidateList candidates;
    locator.Locate(&scene.Image, candidates);
    EXPECT_LE(candidates.size(), 1u) << "seed " << seed;
  }
}

TEST(BarcodeLocatorScenes, SelectionLimitsAndRepeatability) {
  test::SceneOptions options;
  options.Seed = 5;
  options.Formats = {SymbolFormat::EAN8,  SymbolFormat::QRCode, SymbolFormat::Code128,
                     SymbolFormat::Aztec, SymbolFormat::ITF,    SymbolFormat::DataMatrix};
  const test::Scene scene = test::MakeScene(options);

  TGstBarcodeLocator locator;
  TGstBarcodeCandidateList first, second;
  locator.Locate(&scene.Image, first);
  locator.Locate(&scene.Image, second);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    const auto &a = *first[i], &b = *second[i];
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.Bounds, b.Bounds);
    EXPECT_EQ(a.Angle, b.Angle);
    EXPECT_EQ(a.CenterX, b.CenterX);
    EXPECT_EQ(a.CenterY, b.CenterY);
    EXPECT_EQ(a.Width, b.Width);
    EXPECT_EQ(a.Height, b.Height);
    EXPECT_EQ(a.Score, b.Score);
    EXPECT_EQ(a.HasCorners, b.HasCorners);
    EXPECT_EQ(a.Corners, b.Corners);
  }
  for (size_t i = 1; i < first.size(); ++i) EXPECT_GE(first[i - 1]->Score, first[i]->Score);

  // MaxCandidates 1: the single best.
  locator.SetMaxCandidates(1);
  TGstBarcodeCandidateList single;
  locator.Locate(&scene.Image, single);
  EXPECT_EQ(single.size(), 1u);

  // A caller's list that already holds MaxCandidates items receives nothing.
  locator.SetMaxCandidates(8);
  TGstBarcodeCandidateList full;
  for (int i = 0; i < 8; ++i) full.push_back(std::make_unique<TGstBarcodeCandidateItem>());
  locator.Locate(&scene.Image, full);
  EXPECT_EQ(full.size(), 8u);
  TGstBarcodeCandidateList some;
  for (int i = 0; i < 6; ++i) some.push_back(std::make_unique<TGstBarcodeCandidateItem>());
  locator.Locate(&scene.Image, some);
  EXPECT_EQ(some.size(), std::min<size_t>(8, 6 + first.size()));

  // Below MinScore: no refinement, so no corners and the level's block geometry.
  locator.SetMinScore(INT32_MAX);
  TGstBarcodeCandidateList unrefined;
  locator.Locate(&scene.Image, unrefined);
  ASSERT_FALSE(unrefined.empty());
  for (const auto& c : unrefined) {
    EXPECT_FALSE(c->HasCorners);
    const int32_t cell = locator.BlockSize() * c->Scale;
    EXPECT_EQ(c->Bounds.Left % cell, 0);
    EXPECT_EQ(c->Bounds.Bottom % cell, 0);
  }
}

}  // namespace
}  // namespace flumari
