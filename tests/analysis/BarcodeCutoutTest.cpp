// Resamplers, normalize steps, cut-outs and their transforms, and quadrilateral drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <random>

#include "analysis/FlumariBarcodeCutout.h"
#include "analysis/FlumariBarcodeLocatorInternal.h"
#include "tests/analysis/RefineTestImages.h"

using namespace flumari;
using namespace flumari::test;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same noise on every
// run and platform.
TGstLumaImage NoiseImage(int32_t width, int32_t height, uint32_t seed) {
  TGstLumaImage image;
  image.SetSize(width, height);
  std::mt19937 random(seed);
  for (uint8_t& p : image.Pixels) p = static_cast<uint8_t>(random() & 0xff);
  return image;
}

TGstLumaImage ConstantImage(int32_t width, int32_t height, uint8_t value) {
  return BlankImage(width, height, value);
}

// An image without pixels passes, so tests that care about the size check it separately.
bool AllPixels(const TGstLumaImage& image, uint8_t value) {
  for (int32_t y = 0; y < image.Height; ++y)
    for (int32_t x = 0; x < image.Width; ++x)
      if (image.ScanLine(y)[x] != value) return false;
  return true;
}

// Bounds is the upright box around the tilted rectangle, with corners truncated to integers. For
// 400 x 100 at angle 0.3 around (500, 500), hx is 205.8 and hy 106.9, which gives 294..705 by
// 393..606.
TGstBarcodeCandidateItem MakeCandidate(TGstBarcodeCandidateKind kind, double cx, double cy,
                                       double width, double height, double angle,
                                       int32_t scale = 1) {
  TGstBarcodeCandidateItem c;
  c.Kind = kind;
  c.CenterX = cx;
  c.CenterY = cy;
  c.Width = width;
  c.Height = height;
  c.Angle = angle;
  c.Scale = scale;
  const double hx = (std::fabs(std::cos(angle)) * width + std::fabs(std::sin(angle)) * height) / 2;
  const double hy = (std::fabs(std::sin(angle)) * width + std::fabs(std::cos(angle)) * height) / 2;
  c.Bounds = {static_cast<int32_t>(cx - hx), static_cast<int32_t>(cy - hy),
              static_cast<int32_t>(cx + hx), static_cast<int32_t>(cy + hy)};
  return c;
}

// Darkness-weighted centre of an image, in its own pixel coordinates.
bool DarkCentre(const TGstLumaImage& image, double& x, double& y) {
  double sum = 0, sx = 0, sy = 0;
  for (int32_t r = 0; r < image.Height; ++r)
    for (int32_t c = 0; c < image.Width; ++c) {
      // Pixels of 200 and brighter weigh nothing: on a background of 230, a spot of value 10
      // weighs 190 per pixel and alone decides the centre.
      const double w = std::max(0, 200 - image.ScanLine(r)[c]);
      sum += w;
      sx += w * c;
      sy += w * r;
    }
  // Nothing darker than 200 was found; x and y are left unset, so callers must check the result
  // first.
  if (sum <= 0) return false;
  x = sx / sum;
  y = sy / sum;
  return true;
}

// The transform of a cut-out without the final rounding.
void MapBack(const TGstLumaImage& cut, double x, double y, double& sx, double& sy) {
  // Offsets are taken from the cut-out's middle and unscaled before they are rotated. In a cut-out
  // 240 wide at scale 2, x = 140 lies (140 - 120) / 2 = 10 source pixels along the cut-out's own x
  // axis.
  const double e = (x - cut.Width * 0.5) / cut.Scale;
  const double g = (y - cut.Height * 0.5) / cut.Scale;
  sx = cut.CenterX + e * std::cos(cut.Angle) - g * std::sin(cut.Angle);
  sy = cut.CenterY + e * std::sin(cut.Angle) + g * std::cos(cut.Angle);
}

}  // namespace

TEST(BarcodeKernels, WorkedValues) {
  EXPECT_EQ(Sinc(0), 1.0);
  EXPECT_EQ(Lanczos3(3), 0.0);
  EXPECT_EQ(Lanczos3(-3.5), 0.0);
  // Zero at whole distances and one at distance 0 mean that sampling exactly on a pixel returns
  // that pixel.
  EXPECT_EQ(KeysCubic(1), 0.0);
  EXPECT_EQ(KeysCubic(0), 1.0);
  EXPECT_EQ(KeysCubic(2), 0.0);
  // Half way between two pixels the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which
  // add up to 1.
  EXPECT_NEAR(KeysCubic(0.5), 0.5625, 1e-12);
  EXPECT_NEAR(KeysCubic(-1.5), -0.0625, 1e-12);
}

TEST(BarcodeKernels, TapsAreNormalisedAndCentred) {
  // Output sample 7 at step 1 sits at 7.5 * 1 - 0.5 = 7. The taps start two pixels earlier, at 5,
  // so the third one lies on the pixel itself and carries all the weight.
  const TTaps unit = MakeTaps(7, 1.0);
  EXPECT_EQ(unit.First, 5);
  EXPECT_NEAR(unit.Weights[2], 1.0f, 1e-6);
  for (double step : {0.37, 1.0, 2.5, 4.0}) {
    const TTaps taps = MakeTaps(3, step);
    float sum = 0;
    for (float w : taps.Weights) sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-5) << step;
    // At step 2.5, sample 3 sits at 3.5 * 2.5 - 0.5 = 8.25, so the first tap is 6. At step 0.37 it
    // is -2: taps may begin before the source, and whoever applies them has to clamp.
    EXPECT_EQ(taps.First, static_cast<int32_t>(std::floor((3 + 0.5) * step - 0.5)) - 2);
  }
}

// With equal sizes every output sample lies on a source pixel, so the result must match the
// rectangle at (7, 5) byte for byte, noise included.
TEST(BarcodeResample, LanczosAtScaleOneReproducesTheSource) {
  const TGstLumaImage source = NoiseImage(61, 43, 5);
  TGstLumaImage target;
  ResampleLanczos(source, 7, 5, 40, 30, target, 40, 30);
  ASSERT_EQ(target.Width, 40);
  ASSERT_EQ(target.Height, 30);
  for (int32_t y = 0; y < 30; ++y)
    ASSERT_EQ(0, std::memcmp(target.ScanLine(y), source.ScanLine(y + 5) + 7, 40)) << y;
}

// The separable filter against its definition in doubles: the taps of every output sample,
// columns clamped to the image and rows to the rectangle. Up, down, at the same size, and
// with rectangles that leave the image.
TEST(BarcodeResample, LanczosFollowsItsDefinition) {
  struct Case {
    int32_t left, top, width, height, newWidth, newHeight;
  };
  const TGstLumaImage source = NoiseImage(90, 70, 21);
  // The reference value of output pixel (i, j), computed directly as a 6 x 6 weighted sum instead
  // of in two passes.
  const auto expected = [&](const Case& c, int32_t i, int32_t j) {
    const TTaps across = MakeTaps(i, double(c.width) / c.newWidth);
    const TTaps down = MakeTaps(j, double(c.height) / c.newHeight);
    double sum = 0;
    for (int ky = 0; ky < 6; ++ky) {
      // Rows are clamped twice, first to the rectangle and then to the image, while columns may
      // read past the rectangle. For the 1 x 1 case at (5, 5), output column 0 reads columns 2 to
      // 7, but every row tap lands on row 5.
      const int32_t r = std::clamp(down.First + ky, 0, c.height - 1);
      const int32_t y = std::clamp(c.top + r, 0, source.Height - 1);
      double row = 0;
      for (int kx = 0; kx < 6; ++kx) {
        const int32_t x = std::clamp(c.left + across.First + kx, 0, source.Width - 1);
        row += source.ScanLine(y)[x] * double(across.Weights[kx]);
      }
      sum += row * double(down.Weights[ky]);
    }
    // Lanczos weights can be negative, so a sum next to a sharp edge may leave 0..255 and has to
    // be clamped.
    return std::clamp(std::nearbyint(sum), 0.0, 255.0);
  };
  for (const Case& c : {Case{10, 8, 40, 30, 97, 61}, Case{0, 0, 90, 70, 31, 29}, Case{-6, -4, 30, 20, 30, 20},
                        Case{70, 55, 30, 25, 30, 25}, Case{-3, 60, 95, 20, 190, 13}, Case{5, 5, 1, 1, 4, 4}}) {
    // Names the failing rectangle in the output, as the assertion itself only prints the pixel
    // position.
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " -> " + std::to_string(c.newWidth) + "x" + std::to_string(c.newHeight));
    TGstLumaImage target;
    ResampleLanczos(source, c.left, c.top, c.width, c.height, target, c.newWidth, c.newHeight);
    ASSERT_EQ(target.Width, c.newWidth);
    ASSERT_EQ(target.Height, c.newHeight);
    // One grey level of slack allows for rounding inside the filter; a wrong tap or clamp on noise
    // would show up as a much larger difference.
    for (int32_t j = 0; j < c.newHeight; ++j)
      for (int32_t i = 0; i < c.newWidth; ++i)
        ASSERT_NEAR(target.ScanLine(j)[i], expected(c, i, j), 1.0) << i << "," << j;
  }
}

TEST(BarcodeResample, ConstantImagesStayConstant) {
  struct Case {
    int32_t left, top, width, height, newWidth, newHeight;
  };
  const TGstLumaImage flat = ConstantImage(80, 60, 173);
  // Since the weights add up to 1, a flat image must stay flat even where taps are clamped. The
  // last case enlarges only the corner pixel (79, 59), so many of its taps fall outside the image.
  for (const Case& c : {Case{0, 0, 80, 60, 200, 150}, Case{10, 5, 30, 20, 7, 3},
                        Case{0, 0, 80, 60, 33, 91}, Case{79, 59, 1, 1, 5, 5}}) {
    TGstLumaImage target;
    ResampleLanczos(flat, c.left, c.top, c.width, c.height, target, c.newWidth, c.newHeight);
    EXPECT_EQ(target.Width, c.newWidth);
    EXPECT_TRUE(AllPixels(target, 173)) << c.newWidth << "x" << c.newHeight;
  }
  for (double angle : {0.0, 0.3, -1.2, kPi}) {
    TGstLumaImage target;
    // The target measures 30 * 1.7 = 51 by 20 * 1.7 = 34. The 30 x 20 area around (40, 30) reaches
    // about 18 pixels from its centre, so at every angle it stays inside the 80 x 60 image and no
    // white gets in.
    SampleRotatedBicubic(flat, 30, 20, target, 40, 30, angle, 1.7);
    EXPECT_EQ(target.Width, 51);
    EXPECT_EQ(target.Height, 34);
    EXPECT_TRUE(AllPixels(target, 173)) << angle;
  }
}

TEST(BarcodeResample, RotatedSamplesLeavingTheImageAreWhite) {
  const TGstLumaImage flat = ConstantImage(50, 40, 100);
  TGstLumaImage target;
  // Centred on the image's corner: three quarters of the area lie outside.
  SampleRotatedBicubic(flat, 20, 20, target, 0.0, 0.0, 0.0, 1.0);
  ASSERT_EQ(target.Width, 20);
  EXPECT_EQ(target.ScanLine(0)[0], 255);  // far outside
  // Target pixel (10, 10) shows source (0, 0), as the target's middle is placed there. The cubic
  // also needs a sample to the left of its position, so source column 0 already counts as outside.
  EXPECT_EQ(target.ScanLine(10)[10], 255);  // at (0, 0): ix <= 0
  EXPECT_EQ(target.ScanLine(12)[12], 100);  // at (2, 2): inside
  EXPECT_EQ(target.ScanLine(19)[19], 100);
  // Empty source: everything white, nothing read.
  TGstLumaImage empty;
  SampleRotatedBicubic(empty, 4, 4, target, 0, 0, 0, 1);
  EXPECT_TRUE(AllPixels(target, 255));
}

TEST(BarcodeResample, CropClampsAndHalves) {
  const TGstLumaImage source = NoiseImage(40, 30, 9);
  // The corner is passed by reference and comes back clamped to the image, which is why the
  // variables are set again before later calls.
  int32_t left = -5, top = -3;
  auto crop = CropLumaImage(source, left, top, 100, 100, 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(crop->Width, 40);
  EXPECT_EQ(crop->Height, 30);
  left = 10;
  top = 10;
  // The last argument is the number of halvings, each dropping an odd remainder: 20 wide goes to
  // 10 and 5, 10 high goes to 5 and 2.
  crop = CropLumaImage(source, left, top, 30, 20, 2);
  EXPECT_EQ(crop->Width, 5);
  EXPECT_EQ(crop->Height, 2);
  left = 35;
  top = 0;
  crop = CropLumaImage(source, left, top, 40, 30, 4);  // 5 wide: the third halving is empty
  EXPECT_TRUE(crop->IsEmpty());
  // A rectangle that starts to the right of the image gives an empty crop, not an error.
  left = 50;
  crop = CropLumaImage(source, left, top, 60, 30, 0);
  EXPECT_TRUE(crop->IsEmpty());
}

// Each case lists the scales to try in order, and whether the code is turned level first. Matrix
// candidates are not straightened even when tilted, and a linear one within 0.01 of level or
// upright is left as it is.
TEST(BarcodeNormalizeSteps, WorkedCandidates) {
  struct Step {
    double Scale;
    bool Straighten;
  };
  struct Case {
    const char* Name;
    TGstBarcodeCandidateItem Candidate;
    std::vector<Step> Expected;
  };
  const std::vector<Case> cases = {
      {"matrix 100 x 100", MakeCandidate(gbcMatrix, 500, 500, 100, 100, 0.2), {{1, false}, {2, false}}},
      {"tilted linear 400 x 100", MakeCandidate(gbcLinear, 500, 500, 400, 100, 0.3),
       {{1, true}, {1.625, true}}},
      {"level linear", MakeCandidate(gbcLinear, 500, 500, 100, 40, 0.01),
       {{1, false}, {2, false}, {3, false}}},
      {"upright linear", MakeCandidate(gbcLinear, 500, 500, 100, 40, kPi / 2 - 0.01),
       {{1, false}, {2, false}, {3, false}}},
      // The tilt is measured against 0 and a quarter turn only: near a half turn the code is
      // straightened (upside down), which reads as well.
      {"linear turned half a turn", MakeCandidate(gbcLinear, 500, 500, 100, 40, kPi - 0.01),
       {{1, true}, {2, true}, {3, true}}},
      {"small tilted linear", MakeCandidate(gbcLinear, 500, 500, 100, 40, 0.5),
       {{1, true}, {2, true}, {3, true}}},
      {"big tilted linear", MakeCandidate(gbcLinear, 500, 500, 1200, 300, -0.5), {{1, true}, {1, true}}},
      // 5400 x 2800 cut area: still 2700 across at half size, at a pyramid factor of 4.
      {"factor 8", MakeCandidate(gbcMatrix, 500, 500, 2700, 100, 0, 8), {{0.25, false}, {1, false}}},
      {"factor 4", MakeCandidate(gbcMatrix, 500, 500, 2700, 100, 0, 4), {{0.5, false}, {1, false}}},
      {"factor 8 too large for full size", MakeCandidate(gbcLinear, 500, 500, 5000, 3000, 0.4, 8),
       {{0.25, true}}},
  };
  // The expected steps hold for the settings of a default-constructed locator.
  TGstBarcodeLocator locator;
  for (const Case& c : cases) {
    const TGstBarcodeNormalizeSteps steps = BuildNormalizeSteps(locator, c.Candidate);
    // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(steps.size(), c.Expected.size()) << c.Name;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_DOUBLE_EQ(steps[i].Scale, c.Expected[i].Scale) << c.Name << " step " << i;
      EXPECT_EQ(steps[i].Straighten, c.Expected[i].Straighten) << c.Name << " step " << i;
      EXPECT_EQ(steps[i].Turn, 0.0);
    }
  }
  // The tilted 400 x 100 candidate grows by 200 on every side to 800 x 500. Its second step above,
  // 1.625, therefore makes the cut-out 1300 wide.
  const TGstCutSize size = CutSize(cases[1].Candidate, 16);
  EXPECT_EQ(size.Width, 800);
  EXPECT_EQ(size.Height, 500);
}

TEST(BarcodeCutOut, RefusesMissingInputAndBadScales) {
  TGstBarcodeLocator locator;
  const TGstLumaImage image = ConstantImage(50, 50, 200);
  const TGstBarcodeCandidateItem candidate = MakeCandidate(gbcMatrix, 25, 25, 20, 20, 0);
  TGstBarcodeNormalizeStep step{1.0, false, 0.0};
  EXPECT_THROW(CutOut(locator, nullptr, &candidate, step), EGstImageError);
  EXPECT_THROW(CutOut(locator, &image, nullptr, step), EGstImageError);
  // NaN is in the list because every ordered comparison with it is false: a plain test for scale
  // <= 0 would let it through.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    step.Scale = bad;
    try {
      CutOut(locator, &image, &candidate, step);
      ADD_FAILURE() << "scale " << bad << " accepted";
    } catch (const EGstImageError& e) {
      // rfind with start position 0 can only match at the beginning, so this checks the prefix
      // without fixing how the number is printed.
      EXPECT_EQ(std::string(e.what()).rfind("A cut-out cannot be scaled by ", 0), 0u) << e.what();
    }
  }
  // The loop above already shows that scale 0 throws; this pins the complete text, with the number
  // printed as a bare 0.
  step.Scale = 0;
  try {
    CutOut(locator, &image, &candidate, step);
  } catch (const EGstImageError& e) {
    EXPECT_STREQ(e.what(), "A cut-out cannot be scaled by 0");
  }
  step.Scale = 1;
  const TGstLumaImage empty;
  // An image without pixels is valid input and gives an empty cut-out, unlike a null pointer,
  // which throws.
  EXPECT_TRUE(CutOut(locator, &empty, &candidate, step)->IsEmpty());
  const TGstBarcodeCandidateItem away = MakeCandidate(gbcMatrix, 5000, 5000, 20, 20, 0);
  EXPECT_TRUE(CutOut(locator, &image, &away, step)->IsEmpty());
  // The straightened path must also return an empty cut-out for a candidate far away, not an area
  // filled with white.
  step.Straighten = true;
  step.Scale = 0.25;
  EXPECT_TRUE(CutOut(locator, &image, &away, step)->IsEmpty());
}

// A dark spot drawn in the image must come back, through the cut-out's transform, within a
// pixel of where it was drawn, whatever the step.
TEST(BarcodeCutOut, TransformMapsPixelsBackOntoTheSource) {
  struct Case {
    TGstBarcodeCandidateKind Kind;
    double Angle;
    TGstBarcodeNormalizeStep Step;
  };
  const Case cases[] = {
      {gbcMatrix, 0.0, {1.0, false, 0}},   {gbcMatrix, 0.0, {2.0, false, 0}},
      {gbcMatrix, 0.0, {0.5, false, 0}},   {gbcMatrix, 0.0, {0.25, false, 0}},
      {gbcMatrix, 0.0, {0.7, false, 0}},   {gbcLinear, 0.4, {1.0, true, 0}},
      {gbcLinear, 0.4, {2.5, true, 0}},    {gbcLinear, -1.1, {0.5, true, 0}},
      {gbcLinear, 2.0, {0.25, true, 0}},   {gbcLinear, 0.4, {1.0, true, 0.3}},
  };
  TGstBarcodeLocator locator;
  TGstLumaImage image = ConstantImage(640, 480, 230);
  // The spot lies 31 right of and 13 above the candidate's centre. The unequal offsets reveal
  // swapped axes or a wrong sign, which a centred spot would hide.
  const double spotX = 331.0, spotY = 207.0;
  for (int y = -3; y <= 3; ++y)
    for (int x = -3; x <= 3; ++x) image.ScanLine(int(spotY) + y)[int(spotX) + x] = 10;
  // The 120 x 90 candidate contains the spot, so its dark pixels are present in the cut-out for
  // every step.
  const TGstBarcodeCandidateItem base = MakeCandidate(gbcMatrix, 300, 220, 120, 90, 0);
  for (const Case& c : cases) {
    TGstBarcodeCandidateItem candidate = base;
    candidate.Kind = c.Kind;
    candidate.Angle = c.Angle;
    auto cut = CutOut(locator, &image, &candidate, c.Step);
    ASSERT_FALSE(cut->IsEmpty());
    double cx, cy;
    // Must succeed before cx and cy are used, as they have no value otherwise.
    ASSERT_TRUE(DarkCentre(*cut, cx, cy));
    // Pixel centres: a cut-out pixel x covers x .. x + 1 of the cut-out's grid.
    double sx, sy;
    MapBack(*cut, cx, cy, sx, sy);
    // Within one pixel of the cut-out, and of the image: an axis-aligned cut-out maps pixel
    // corners, not centres, which shifts it by (1 / scale - 1) / 2 image pixels.
    const double tolerance = std::max(1.0, 1.0 / c.Step.Scale);
    // At scale 0.25 the shift is (4 - 1) / 2 = 1.5 image pixels, within the tolerance of 4.
    EXPECT_NEAR(sx, spotX, tolerance) << "scale " << c.Step.Scale << " angle " << c.Angle;
    EXPECT_NEAR(sy, spotY, tolerance) << "scale " << c.Step.Scale << " angle " << c.Angle;
    // Straightened cut-outs are sampled about their centre and have no such shift, so one image
    // pixel is enough even at scale 0.25.
    if (c.Step.Straighten) {
      EXPECT_NEAR(sx, spotX, 1.0);
      EXPECT_NEAR(sy, spotY, 1.0);
    }
    const TGstPoint p = cut->ToSource(cx, cy);
    // ToSource returns whole pixels, which can add up to half a pixel on each axis.
    EXPECT_LE(std::abs(p.X - spotX), tolerance + 0.5);
    EXPECT_LE(std::abs(p.Y - spotY), tolerance + 0.5);
    if (c.Step.Straighten) {
      // The extra turn is part of the recorded angle: the last case gives 0.4 + 0.3 = 0.7. Without
      // it the way back to the source would be rotated wrongly.
      EXPECT_DOUBLE_EQ(cut->Angle, c.Angle + c.Step.Turn);
      EXPECT_DOUBLE_EQ(cut->Scale, c.Step.Scale);
    } else {
      EXPECT_EQ(cut->Angle, 0.0);
    }
  }
}

TEST(BarcodeCutOut, QuarterScaleHalvesTwice) {
  TGstBarcodeLocator locator;
  const TGstLumaImage image = NoiseImage(800, 600, 3);
  const TGstBarcodeCandidateItem candidate = MakeCandidate(gbcMatrix, 400, 300, 100, 100, 0);
  auto cut = CutOut(locator, &image, &candidate, {0.25, false, 0});
  // Bounds 350..450 grown by 50 on each side: 200 x 200, halved twice, copied at scale 1.
  ASSERT_EQ(cut->Width, 50);
  ASSERT_EQ(cut->Height, 50);
  EXPECT_DOUBLE_EQ(cut->Scale, 0.25);
  // The corner of the grown area: 400 - 100 = 300 and 300 - 100 = 200. Two halvings of that crop
  // must give exactly the cut-out's pixels, so no further filtering may take place at this scale.
  int32_t left = 300, top = 200;
  auto expected = CropLumaImage(image, left, top, 500, 400, 2);
  EXPECT_EQ(cut->Pixels, expected->Pixels);
  // At scale 1 the area is copied unchanged.
  cut = CutOut(locator, &image, &candidate, {1.0, false, 0});
  ASSERT_EQ(cut->Width, 200);
  // Row 0 of the cut-out is row 200 of the image from column 300 on.
  EXPECT_EQ(0, std::memcmp(cut->ScanLine(0), image.ScanLine(200) + 300, 200));
  EXPECT_DOUBLE_EQ(cut->CenterX, 400);
  EXPECT_DOUBLE_EQ(cut->CenterY, 300);
}

// Bars drawn at an angle and cut out straightened stand upright in the cut-out.
TEST(BarcodeCutOut, StraightenedRotatedCodeIsAxisAligned) {
  TGstBarcodeLocator locator;
  for (double angle : {0.35, -0.8, 1.3, 2.6}) {
    TGstLumaImage image = BlankImage(640, 480);
    const ModulePattern bars = BarsPattern(30, 7);
    const Placement where{320, 240, angle, 3, 80};
    DrawPattern(image, bars, where);
    const TGstBarcodeCandidateItem candidate = MakeCandidate(
        gbcLinear, 320, 240, PatternWidth(bars, where), PatternHeight(bars, where), angle);
    for (double scale : {1.0, 0.5}) {
      auto cut = CutOut(locator, &image, &candidate, {scale, true, 0});
      // The same code described in the cut-out's own coordinates: centred, sized by the scale and
      // with no tilt. LinearAngle then measures the tilt that straightening left over.
      TGstBarcodeCandidateItem upright =
          MakeCandidate(gbcLinear, cut->Width / 2.0, cut->Height / 2.0,
                        PatternWidth(bars, where) * scale, PatternHeight(bars, where) * scale, 0.0);
      const double measured = LinearAngle(*cut, upright);
      // Less than one degree either way.
      EXPECT_LT(std::fabs(measured), kPi / 180) << "angle " << angle << " scale " << scale;
    }
  }
}

TEST(BarcodeCutOut, RectAndQuadCutOuts) {
  TGstBarcodeLocator locator;
  const TGstLumaImage image = NoiseImage(400, 300, 11);
  // 100 x 50 grown by 15 on each side; 600 / 130 is lowered to the largest scale 3.
  auto cut = CutOutRect(image, 100, 100, 200, 150, 16, 3);
  // The grown area is 130 x 80, and three times that is 390 x 240.
  EXPECT_EQ(cut->Width, 390);
  EXPECT_EQ(cut->Height, 240);
  EXPECT_DOUBLE_EQ(cut->CenterX, 150);
  EXPECT_DOUBLE_EQ(cut->CenterY, 125);
  EXPECT_DOUBLE_EQ(cut->Scale, 3);
  // Clipped by the image; the enlarging branch resamples even at scale 1.
  const TGstLumaImage large = NoiseImage(700, 300, 12);
  // The clipped area is the whole 700 x 300 image. As 600 / 700 is below 1, the scale stays at 1,
  // where the Lanczos filter reproduces its source exactly.
  cut = CutOutRect(large, -50, -50, 690, 290, 16, 3);
  EXPECT_EQ(cut->Width, 700);
  EXPECT_EQ(cut->Height, 300);
  EXPECT_DOUBLE_EQ(cut->Scale, 1);
  EXPECT_EQ(cut->Pixels, large.Pixels);
  EXPECT_TRUE(CutOutRect(image, 500, 500, 600, 600, 16, 3)->IsEmpty());
  // A label image of a quad: its bounding box.
  const TGstQuad quad{TGstPoint{120, 100}, TGstPoint{200, 110}, TGstPoint{190, 150},
                      TGstPoint{100, 140}};
  // The box of the four corners is 100..200 by 100..150, the rectangle of the first case, hence
  // the same centre.
  cut = CutOutQuad(locator, image, quad);
  EXPECT_DOUBLE_EQ(cut->CenterX, 150);
  EXPECT_DOUBLE_EQ(cut->CenterY, 125);
  // Rectangles over 2400 pixels are halved instead.
  const TGstLumaImage wide = ConstantImage(5000, 100, 90);
  // One halving leaves 2500 pixels, still over the limit, so a second one follows: 5000 x 100
  // becomes 1250 x 25 at scale 0.25.
  cut = CutOutRect(wide, 0, 0, 5000, 100, 16, 3);
  EXPECT_EQ(cut->Width, 1250);
  EXPECT_EQ(cut->Height, 25);
  EXPECT_DOUBLE_EQ(cut->Scale, 0.25);
  EXPECT_TRUE(AllPixels(*cut, 90));
}

TEST(BarcodeCutOut, FitQuadToBarsTightensALooseQuad) {
  TGstBarcodeLocator locator;
  TGstLumaImage image = BlankImage(640, 480);
  const ModulePattern bars = BarsPattern(30, 3);
  // As tall as a retail code is for its width: the grid reaches the bars' length across them.
  const Placement where{320, 240, 0.2, 3, 250};
  DrawPattern(image, bars, where);
  const double w = PatternWidth(bars, where);
  // The decoder's line through the middle, too long on both sides by a few modules.
  const double c = std::cos(0.2), s = std::sin(0.2);
  // Turns code coordinates, u across the bars and v along them, both from the code's centre, into
  // whole image pixels.
  auto at = [&](double u, double v) {
    return TGstPoint{int32_t(std::lround(320 + u * c - v * s)), int32_t(std::lround(240 + u * s + v * c))};
  };
  // The quad is 9 pixels too long at each end but only 10 pixels tall, so the fit has to shrink it
  // across the bars and extend it along them to 250.
  const TGstQuad loose{at(-w / 2 - 9, -5), at(w / 2 + 9, -5), at(w / 2 + 9, 5), at(-w / 2 - 9, 5)};
  const TGstQuad fitted = FitQuadToBars(locator, image, loose);
  const TGstQuad expected{at(-w / 2, -125), at(w / 2, -125), at(w / 2, 125), at(-w / 2, 125)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(fitted[i].X, expected[i].X, 3) << i;
    EXPECT_NEAR(fitted[i].Y, expected[i].Y, 3) << i;
  }
  // Too short a middle line, or nothing but white: the quad comes back as it was.
  const TGstQuad tiny{TGstPoint{10, 10}, TGstPoint{14, 10}, TGstPoint{14, 12}, TGstPoint{10, 12}};
  // Exact equality: when no fit is possible the input is returned unchanged, so a caller can use
  // the result without a separate success flag.
  EXPECT_EQ(FitQuadToBars(locator, image, tiny), tiny);
  const TGstQuad blank{TGstPoint{10, 10}, TGstPoint{90, 10}, TGstPoint{90, 30}, TGstPoint{10, 30}};
  EXPECT_EQ(FitQuadToBars(locator, image, blank), blank);
}

namespace {

// Every byte is 50, the filler included, so any byte that drawing changes to 1, 2 or 3 stands out.
TGstVideoFrame GreyFrame(int32_t width, int32_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 50);
  TGstVideoFrame frame;
  frame.AssignPixels(pixels.data(), width, height, width * 4, -1);
  return frame;
}

// Straightforward drawing of every dot, for comparison.
TGstVideoFrame ReferenceDrawing(TGstVideoFrame frame, const TGstQuad& quad) {
  auto dot = [&](int64_t x, int64_t y) {
    // Each of the nine pixels is tested on its own, so a dot on the border keeps the part that
    // lies inside. The 64-bit coordinates cannot overflow for any 32-bit corner.
    for (int64_t py = y - 1; py <= y + 1; ++py)
      for (int64_t px = x - 1; px <= x + 1; ++px)
        if (px >= 0 && py >= 0 && px < frame.Width && py < frame.Height) {
          uint8_t* p = frame.ScanLine(int32_t(py)) + px * 4;
          // The colour arguments 1, 2, 3 are stored in reverse, the third one first in memory; the
          // fourth byte is not written.
          p[0] = 3;
          p[1] = 2;
          p[2] = 1;
        }
  };
  for (int i = 0; i < 4; ++i) {
    const int64_t x0 = quad[i].X, y0 = quad[i].Y;
    const int64_t dx = quad[(i + 1) % 4].X - x0, dy = quad[(i + 1) % 4].Y - y0;
    // Stepping along the longer axis leaves no gaps. From (5, 5) to (30, 8) there are 25 steps,
    // and step 13 puts a dot at (18, 7), as 3 * 13 / 25 = 1.56 rounds to 2.
    const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    // An edge of length zero gets a single dot, which also keeps the division by n away from 0.
    if (n == 0) dot(x0, y0);
    for (int64_t j = 0; n > 0 && j <= n; ++j)
      dot(x0 + int64_t(std::nearbyint(double(dx) * j / n)), y0 + int64_t(std::nearbyint(double(dy) * j / n)));
  }
  return frame;
}

}  // namespace

TEST(BarcodeDrawQuad, DotsAreClippedToTheFrame) {
  const TGstQuad quads[] = {
      {TGstPoint{5, 5}, TGstPoint{30, 8}, TGstPoint{28, 20}, TGstPoint{3, 18}},
      {TGstPoint{-10, -4}, TGstPoint{45, 3}, TGstPoint{39, 40}, TGstPoint{0, 24}},  // crosses edges
      {TGstPoint{0, 0}, TGstPoint{39, 0}, TGstPoint{39, 29}, TGstPoint{0, 29}},    // on the border
      {TGstPoint{-500, 15}, TGstPoint{900, 16}, TGstPoint{900, -300}, TGstPoint{-500, -300}},
      {TGstPoint{100, 100}, TGstPoint{200, 100}, TGstPoint{200, 200}, TGstPoint{100, 200}},  // away
      {TGstPoint{7, 9}, TGstPoint{7, 9}, TGstPoint{7, 9}, TGstPoint{7, 9}},
      {TGstPoint{-1, -1}, TGstPoint{-1, -1}, TGstPoint{40, 30}, TGstPoint{40, 30}},
  };
  for (const TGstQuad& quad : quads) {
    TGstVideoFrame frame = GreyFrame(40, 30);
    const TGstVideoFrame expected = ReferenceDrawing(frame, quad);
    DrawQuad(frame, quad, 1, 2, 3);
    // All bytes are compared, so DrawQuad has to place and round every dot as the reference does.
    EXPECT_EQ(frame.Pixels, expected.Pixels) << quad[0].X << "," << quad[0].Y;
  }
  // One 3 x 3 dot for a quad whose corners coincide; the filler byte is untouched.
  TGstVideoFrame frame = GreyFrame(40, 30);
  // Picks the quad with all corners at (7, 9) by its index, so new entries in the list belong
  // after it.
  DrawQuad(frame, quads[5], 1, 2, 3);
  int drawn = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint8_t* p = frame.ScanLine(y) + x * 4;
      if (p[0] == 3) {
        ++drawn;
        EXPECT_EQ(p[2], 1);
        EXPECT_EQ(p[3], 50);
        EXPECT_LE(std::abs(x - 7), 1);
        EXPECT_LE(std::abs(y - 9), 1);
      }
    }
  EXPECT_EQ(drawn, 9);
  // A corner dot in the frame's corner keeps only its inside quarter.
  frame = GreyFrame(40, 30);
  // The dot covers -1..1 on both axes, of which only 0 and 1 lie in the frame: 2 x 2 = 4 pixels.
  DrawQuad(frame, {TGstPoint{0, 0}, TGstPoint{0, 0}, TGstPoint{0, 0}, TGstPoint{0, 0}}, 1, 2, 3);
  drawn = 0;
  for (size_t i = 0; i < frame.Pixels.size(); i += 4) drawn += frame.Pixels[i] == 3;
  EXPECT_EQ(drawn, 4);
  // Wild corners cost no more than the frame is wide, and an empty frame is left alone.
  frame = GreyFrame(40, 30);
  // These edges are 2^32 - 1 pixels long, more than an int32_t holds. Walking them dot by dot, as
  // ReferenceDrawing does, would take billions of steps, so only a single pixel of the visible
  // part is checked.
  DrawQuad(frame, {TGstPoint{INT32_MIN, 10}, TGstPoint{INT32_MAX, 10}, TGstPoint{INT32_MAX, 12},
                   TGstPoint{INT32_MIN, 12}}, 1, 2, 3);
  EXPECT_EQ(frame.ScanLine(10)[0], 3);
  TGstVideoFrame empty;
  DrawQuad(empty, quads[0], 1, 2, 3);
  EXPECT_TRUE(empty.IsEmpty());
}
