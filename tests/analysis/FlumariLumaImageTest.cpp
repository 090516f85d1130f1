/*
 * Checks the grey image class, its conversions from and to frames and pictures, and the PNG
 * writers. Small cases compare against bytes written out by hand; the larger sweeps compare the
 * conversions with scalar formulas kept here, the Plain functions, over many widths, layouts and
 * paddings. Failure cases go through ErrorOf, which turns an exception into its text, and often
 * check that the target kept its old content. The PNG tests write into a temporary directory and
 * read the file back with libpng, independently of the writer.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/FlumariLumaImage.h"

namespace flumari {
namespace {

// Returns the exception's text, or a fixed marker when nothing was thrown, so that one EXPECT_EQ
// covers both outcomes and a mismatch prints the real message. An exception not derived from
// std::exception passes through and fails the test.
template <class F>
std::string ErrorOf(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Rows are packed, so `pixels` must hold width x height bytes; AssignGray reads them through the
// bare pointer without knowing the vector's size.
TGstLumaImage Gray(int32_t width, int32_t height, std::vector<uint8_t> pixels) {
  TGstLumaImage image;
  image.AssignGray(pixels.data(), width, height, width);
  return image;
}

TEST(LumaImage, NewImageIsEmptyWithIdentity) {
  TGstLumaImage image;
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_TRUE(image.IsIdentityTransform());
  EXPECT_EQ(image.Scale, 1.0);
}

struct SizeCase {
  int32_t width, height;
  const char* error;  // empty: accepted
};

// Covers the limit from both sides and in both directions. 65536 x 65536 is 2^32, which would wrap
// to 0 in a 32-bit product, so the check must multiply in a wider type to refuse it.
TEST(LumaImage, SizeLimits) {
  const SizeCase cases[] = {
      {0, 5, ""},
      {0, 0, ""},
      {536870911, 1, ""},
      {1, 536870911, ""},
      {536870912, 1, "An image of 536870912 x 1 pixels is too large (at most 536870911 pixels)"},
      {65536, 65536, "An image of 65536 x 65536 pixels is too large (at most 536870911 pixels)"},
      {-1, 10, "An image cannot be -1 x 10 pixels"},
      {10, -1, "An image cannot be 10 x -1 pixels"},
  };
  for (const SizeCase& c : cases) {
    const std::string error = ErrorOf([&] { CheckImageSize(c.width, c.height); });
    EXPECT_EQ(error, *c.error ? c.error : "(no error)") << c.width << " x " << c.height;
    // ErrorOf sees just the text, so a second call checks the exception's type.
    if (*c.error) {
      EXPECT_THROW(CheckImageSize(c.width, c.height), EGstImageError);
    }
  }
  TGstLumaImage image;
  image.SetSize(0, 5);
  EXPECT_TRUE(image.IsEmpty());
  // With no pixels to read a null pointer is accepted; the next test shows it refused for 4 x 2.
  image.AssignGray(nullptr, 0, 3, 0);
  EXPECT_TRUE(image.IsEmpty());
}

// One image goes through all the refused calls and must still be the 2 x 1 picture with 1, 2 after
// each, so the checks have to come before the first change.
TEST(LumaImage, MemoryChecksAndNothingChangesOnFailure) {
  const std::vector<uint8_t> px(64, 7);
  TGstLumaImage image = Gray(2, 1, {1, 2});
  // The distance must cover a row in absolute value: 4 RGB pixels need 12 bytes, so 11 fails, and
  // -3 fails for 4 grey ones. In the last case the distance is wide enough and the negative width
  // is reported.
  struct Case {
    const void* data;
    int32_t width, height, distance;
    TGstPixelFormat format;
    const char* error;
  } cases[] = {
      {nullptr, 4, 2, 4, gpfGray8, "No pixels were given (nil)"},
      {px.data(), 4, 2, 3, gpfGray8, "Rows 3 bytes apart cannot hold 4 pixels of 1 bytes"},
      {px.data() + 3, 4, 2, -3, gpfGray8, "Rows -3 bytes apart cannot hold 4 pixels of 1 bytes"},
      {px.data(), 4, 2, 11, gpfRGB24, "Rows 11 bytes apart cannot hold 4 pixels of 3 bytes"},
      {px.data(), 2, 2, 7, gpfXBGR32, "Rows 7 bytes apart cannot hold 2 pixels of 4 bytes"},
      {px.data(), -2, 2, 8, gpfGray8, "An image cannot be -2 x 2 pixels"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { image.AssignPixels(c.data, c.width, c.height, c.distance, c.format); }),
              c.error);
    EXPECT_EQ(image.Width, 2);
    EXPECT_EQ(image.Pixels, (std::vector<uint8_t>{1, 2}));
  }
}

TEST(LumaImage, NegativeRowDistanceReadsBottomUp) {
  const std::vector<uint8_t> memory = {1, 2, 3, 4, 5, 6};  // three rows of two
  TGstLumaImage image;
  // The pointer names the first row to read, here the last in memory, and the distance of -2 walks
  // back from it.
  image.AssignGray(memory.data() + 4, 2, 3, -2);
  EXPECT_EQ(image.Pixels, (std::vector<uint8_t>{5, 6, 3, 4, 1, 2}));
  // A row distance wider than the row skips the gap.
  image.AssignGray(memory.data(), 1, 3, 2);
  EXPECT_EQ(image.Pixels, (std::vector<uint8_t>{1, 3, 5}));
  // The source's gap is not taken over: the copy is packed.
  EXPECT_EQ(image.Stride, 1);
}

TEST(LumaImage, LumaValueAndEveryPixelFormat) {
  EXPECT_EQ(LumaValue(255, 255, 255), 255);
  EXPECT_EQ(LumaValue(0, 0, 0), 0);
  // 77 * 30 + 150 * 20 + 29 * 10 + 128 = 5728, and 5728 >> 8 is 22. The three channels differ and
  // have different weights, so a swapped red and blue would show.
  EXPECT_EQ(LumaValue(30, 20, 10), 22);
  // Red 30, green 20, blue 10 (filler 99) in each layout gives 22; grey 30 gives 30.
  struct Case {
    TGstPixelFormat format;
    std::vector<uint8_t> pixel;
    uint8_t luma;
  } cases[] = {
      {gpfGray8, {30}, 30},
      {gpfRGB24, {30, 20, 10}, 22},
      {gpfBGR24, {10, 20, 30}, 22},
      {gpfRGBX32, {30, 20, 10, 99}, 22},
      {gpfBGRX32, {10, 20, 30, 99}, 22},
      {gpfXRGB32, {99, 30, 20, 10}, 22},
      {gpfXBGR32, {99, 10, 20, 30}, 22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PixelFormatBytes(c.format), int(c.pixel.size()));
    // Two equal pixels side by side, so that a wrong step from one pixel to the next changes the
    // second result.
    std::vector<uint8_t> twoPixels = c.pixel;
    twoPixels.insert(twoPixels.end(), c.pixel.begin(), c.pixel.end());
    TGstLumaImage image;
    image.AssignPixels(twoPixels.data(), 2, 1, int32_t(twoPixels.size()), c.format);
    EXPECT_EQ(image.Pixels, (std::vector<uint8_t>{c.luma, c.luma})) << int(c.format);
    // The same memory as a frame: B, G, R and 255.
    TGstVideoFrame frame;
    FrameFromPixels(&frame, twoPixels.data(), 2, 1, int32_t(twoPixels.size()), c.format);
    // Grey input puts its one value into all three channels; red is 30 in either case.
    const uint8_t r = c.format == gpfGray8 ? 30 : 30, g = c.format == gpfGray8 ? 30 : 20,
                  b = c.format == gpfGray8 ? 30 : 10;
    EXPECT_EQ(frame.Pixels, (std::vector<uint8_t>{b, g, r, 255, b, g, r, 255})) << int(c.format);
    EXPECT_EQ(frame.Timestamp, -1);
  }
}

TEST(LumaImage, BlendOverWhite) {
  EXPECT_EQ(BlendOverWhite({0, 0, 0, 0}), (TGstRgb8{255, 255, 255}));
  // Alpha 128 over white: (0 * 128 + 255 * 127 + 127) / 255 = 127 in integers.
  EXPECT_EQ(BlendOverWhite({0, 0, 0, 128 << 8}), (TGstRgb8{127, 127, 127}));
  // Multiplying by 257 repeats a byte in both halves of the 16-bit value, so the high byte is the
  // original 10, 20 or 30; full alpha returns it unchanged.
  EXPECT_EQ(BlendOverWhite({10 * 257, 20 * 257, 30 * 257, 65535}), (TGstRgb8{10, 20, 30}));
  // Only the high byte counts: 0x80ff is alpha 128.
  EXPECT_EQ(BlendOverWhite({0xffff, 0, 0, 0x80ff}), (TGstRgb8{255, 127, 127}));
}

TEST(LumaImage, ExpandRange) {
  TGstLumaImage image = Gray(5, 1, {10, 16, 125, 235, 240});
  image.ExpandRange();
  // 16 .. 235 is stretched to 0 .. 255 and clamped outside: 125 gives 109 * 255 / 219 = 126.9, so
  // 127, while 10 would be negative and 240 would reach 261.
  EXPECT_EQ(image.Pixels, (std::vector<uint8_t>{0, 0, 127, 255, 255}));
  // Rows are found through the stride; the bytes past Width are left alone.
  TGstLumaImage strided;
  // Width 1 and Stride 2 make the second byte of each row padding; it holds 16 and 235, values
  // that would change if they were expanded.
  strided.Width = 1, strided.Height = 2, strided.Stride = 2, strided.Pixels = {16, 16, 235, 235};
  strided.ExpandRange();
  EXPECT_EQ(strided.Pixels, (std::vector<uint8_t>{0, 16, 255, 235}));
}

TEST(LumaImage, LooksLimitedRange) {
  EXPECT_FALSE(TGstLumaImage().LooksLimitedRange());
  // 100 x 80 visits 25 x 20 = 500 samples.
  TGstLumaImage image = Gray(100, 80, std::vector<uint8_t>(8000, 128));
  EXPECT_TRUE(image.LooksLimitedRange());
  // Samples lie four pixels apart, so column 1 is skipped and its 0 goes unnoticed.
  image.Pixels[1] = 0;  // not a visited sample
  EXPECT_TRUE(image.LooksLimitedRange());
  // One sample outside the range among 500 is tolerated; the second, at column 4 below, turns the
  // answer.
  image.Pixels[0] = 0;
  EXPECT_TRUE(image.LooksLimitedRange());
  image.Pixels[4] = 255;
  EXPECT_FALSE(image.LooksLimitedRange());
}

TEST(LumaImage, ToSource) {
  TGstLumaImage image = Gray(100, 100, std::vector<uint8_t>(10000));
  EXPECT_EQ(image.ToSource(2.5, 3.5), (TGstPoint{2, 4}));  // halves to even
  // The general formula measures from the image's centre, 50, 50 here, and would put 10, 10 at
  // -40, -40; the identity has to be recognised to return the point itself.
  image.SetTransform(0, 0, 0, 1);  // exactly the identity: not the general formula
  EXPECT_EQ(image.ToSource(10, 10), (TGstPoint{10, 10}));
  // A 20 x 10 cut-out at twice the scale, turned a quarter: its centre maps onto 50, 60.
  TGstLumaImage cut = Gray(20, 10, std::vector<uint8_t>(200));
  cut.SetTransform(50, 60, M_PI / 2, 2);
  EXPECT_EQ(cut.ToSource(10, 5), (TGstPoint{50, 60}));
  // Four pixels right of the centre are 2 source pixels at twice the scale; the quarter turn makes
  // them 2 down, hence 50, 62. Four below the centre become 2 to the left.
  EXPECT_EQ(cut.ToSource(14, 5), (TGstPoint{50, 62}));
  EXPECT_EQ(cut.ToSource(10, 9), (TGstPoint{48, 60}));
  // Width * 0.5 is a real half: 3 x 1 has its centre at 1.5.
  TGstLumaImage odd = Gray(3, 1, {0, 0, 0});
  // The centre is 1.5, 0.5, so 2.5, 0.5 lies one pixel to its right and lands on 11, 10.
  odd.SetTransform(10, 10, 0, 1.0 + 1e-12);
  EXPECT_EQ(odd.ToSource(2.5, 0.5), (TGstPoint{11, 10}));
}

TEST(LumaImage, AssignFrameAndAssign) {
  TGstLumaImage image = Gray(1, 1, {9});
  // A transform is set before the assignments so that its reset to the identity can be seen, with
  // an empty frame as well as with a filled one.
  image.SetTransform(1, 2, 3, 4);
  EXPECT_EQ(ErrorOf([&] { image.AssignFrame(nullptr); }), "No frame was given (nil)");
  TGstVideoFrame frame;
  image.AssignFrame(&frame);
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_TRUE(image.IsIdentityTransform());

  // Two pixels in a row of 16 bytes; the 8 bytes behind them are a gap. The filler bytes are 0 and
  // must not act as alpha, or the white pixel would not stay 255.
  const uint8_t bgrx[] = {10, 20, 30, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  frame.AssignPixels(bgrx, 2, 1, 16, 0);
  image.SetTransform(1, 2, 3, 4);
  image.AssignFrame(&frame);
  EXPECT_EQ(image.Pixels, (std::vector<uint8_t>{22, 255}));
  EXPECT_TRUE(image.IsIdentityTransform());

  TGstLumaImage empty, copy = Gray(2, 1, {1, 2});
  empty.SetTransform(5, 6, 7, 8);
  copy.Assign(empty);  // the transform comes along even from an empty source
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.CenterX, 5);
  EXPECT_EQ(copy.Scale, 8);
  // A strided source is packed in the copy.
  TGstLumaImage strided;
  // The third byte of each row is padding and must not reach the copy.
  strided.Width = 2, strided.Height = 2, strided.Stride = 3, strided.Pixels = {1, 2, 0, 3, 4, 0};
  copy.Assign(strided);
  EXPECT_EQ(copy.Stride, 2);
  EXPECT_EQ(copy.Pixels, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(LumaImage, FilledFromItsOwnPixels) {
  TGstLumaImage image = Gray(2, 3, {1, 2, 3, 4, 5, 6});
  // The source lies inside the array being filled, so the pixels must survive until they are read,
  // even though the image gets smaller.
  image.AssignGray(image.Pixels.data() + 2, 2, 2, 2);  // the last two rows
  EXPECT_EQ(image.Pixels, (std::vector<uint8_t>{3, 4, 5, 6}));
  // The six grey bytes are read as two RGB pixels: 30, 20, 10 gives 22 and black gives 0.
  TGstLumaImage rgb = Gray(6, 1, {30, 20, 10, 0, 0, 0});
  rgb.AssignPixels(rgb.Pixels.data(), 2, 1, 6, gpfRGB24);  // shrinks the array it reads
  EXPECT_EQ(rgb.Pixels, (std::vector<uint8_t>{22, 0}));
  // A frame filled from its own BGRx bytes, bottom row first.
  TGstVideoFrame frame;
  const uint8_t bgrx[] = {1, 2, 3, 0, 4, 5, 6, 0};
  frame.AssignPixels(bgrx, 1, 2, 4, 0);
  // Starts at the second row and steps back, swapping the two rows. Writing straight into the
  // array would overwrite the first row before it is read as the second.
  FrameFromPixels(&frame, frame.Pixels.data() + 4, 1, 2, -4, gpfBGRX32);
  EXPECT_EQ(frame.Pixels, (std::vector<uint8_t>{4, 5, 6, 255, 1, 2, 3, 255}));
}

TEST(Picture, SixteenBitColoursAndChecks) {
  base::Picture picture(2, 1);
  EXPECT_EQ(picture.Colour(1, 0).Alpha, 0);  // new pixels are transparent black
  // A byte is widened by multiplying with 257, which maps 255 to 65535 exactly: 1 becomes 257 and
  // 2 becomes 514.
  picture.SetPixel(1, 0, 1, 2, 255, 128);
  const base::Colour16 c = picture.Colour(1, 0);
  EXPECT_EQ(c.Red, 257);
  EXPECT_EQ(c.Green, 514);
  EXPECT_EQ(c.Blue, 65535);
  EXPECT_EQ(c.Alpha, 128 * 257);
  // Storing keeps 8 bits per channel, so 0x12ff comes back as 0x12 and is not rounded up; a row
  // holds red, green, blue, alpha.
  picture.SetColour(0, 0, {0x12ff, 0x3400, 0x5678, 0xffff});  // the high bytes are kept
  EXPECT_EQ(picture.Row(0)[0], 0x12);
  EXPECT_EQ(picture.Row(0)[2], 0x56);
  EXPECT_THROW(picture.Colour(2, 0), std::out_of_range);
  EXPECT_THROW(picture.Colour(0, -1), std::out_of_range);
  // Row 1 is one past the end of a picture of one row, the smallest index to refuse.
  EXPECT_EQ(ErrorOf([&] { picture.Row(1); }), "Row 1 outside the picture of 1 rows");
  EXPECT_THROW(picture.SetSize(-1, 1), std::invalid_argument);
  EXPECT_EQ(picture.Width(), 2);  // unchanged by the refused size
}

TEST(LumaImage, PictureConversionsComposeOverWhite) {
  EXPECT_EQ(ErrorOf([] { TGstLumaImage().AssignPicture(nullptr); }), "No picture was given (nil)");
  base::Picture picture(2, 1);
  // The stored colour is black, yet alpha 0 must give 255, as paper would; the opaque pixel is the
  // 30, 20, 10 that makes 22.
  picture.SetPixel(0, 0, 0, 0, 0, 0);        // transparent: white paper
  picture.SetPixel(1, 0, 30, 20, 10, 255);   // opaque
  TGstLumaImage image;
  image.SetTransform(1, 1, 1, 1);
  image.AssignPicture(&picture);
  EXPECT_EQ(image.Pixels, (std::vector<uint8_t>{255, 22}));
  EXPECT_TRUE(image.IsIdentityTransform());

  TGstVideoFrame frame;
  EXPECT_EQ(ErrorOf([&] { FrameFromPicture(nullptr, &picture); }), "No picture was given (nil)");
  EXPECT_EQ(ErrorOf([&] { FrameFromPicture(&frame, nullptr); }), "No picture was given (nil)");
  FrameFromPicture(&frame, &picture);
  // A picture row runs red, green, blue, alpha and a frame row blue, green, red, 255, so the
  // conversion swaps the outer channels and replaces the alpha.
  EXPECT_EQ(frame.Pixels, (std::vector<uint8_t>{255, 255, 255, 255, 10, 20, 30, 255}));
  EXPECT_EQ(frame.Stride, 8);
  base::Picture none;
  FrameFromPicture(&frame, &none);
  EXPECT_TRUE(frame.IsEmpty());
}

// Every channel value under every alpha, rows whose width leaves a remainder for the
// conversions' vector loops, opaque rows (alpha 255) among them: the conversions give the
// composition over white written out in integers.
TEST(LumaImage, PictureConversionsMatchTheFormulaForEveryAlpha) {
  // Column x carries the channel values and row a is the alpha. 263 is 256 + 7: red, green and
  // blue (7 is odd, so x * 7 modulo 256 reaches each byte) take all 256 values, and 7 columns are
  // left over.
  const int32_t width = 263, height = 256;
  base::Picture picture(width, height);
  for (int32_t a = 0; a < height; ++a)
    for (int32_t x = 0; x < width; ++x)
      picture.SetPixel(x, a, uint8_t(x % 256), uint8_t(255 - x % 256), uint8_t(x * 7 % 256), uint8_t(a));
  // Adding 127 before dividing by 255 rounds to the nearest integer.
  const auto over = [](int c, int a) { return a == 255 ? c : (c * a + 255 * (255 - a) + 127) / 255; };
  TGstLumaImage image;
  image.AssignPicture(&picture);
  TGstVideoFrame frame;
  FrameFromPicture(&frame, &picture);
  // ASSERT, because the loops below index rows by the expected width and must not run on a wrong
  // size.
  ASSERT_EQ(image.Width, width);
  ASSERT_EQ(frame.Width, width);
  // Mismatches are counted and asserted once, instead of printing up to several failures for each
  // of 67328 pixels.
  int wrong = 0;
  for (int32_t a = 0; a < height; ++a)
    for (int32_t x = 0; x < width; ++x) {
      const int r = over(x % 256, a), g = over(255 - x % 256, a), b = over(x * 7 % 256, a);
      const uint8_t* p = frame.ScanLine(a) + 4 * x;
      wrong += image.ScanLine(a)[x] != (77 * r + 150 * g + 29 * b + 128) >> 8;
      wrong += p[0] != b || p[1] != g || p[2] != r || p[3] != 255;
      wrong += BlendOverWhite(picture.Colour(x, a)) != TGstRgb8{uint8_t(r), uint8_t(g), uint8_t(b)};
    }
  EXPECT_EQ(wrong, 0);
}

// ---- the vector row code against the formulas written out pixel by pixel ----

struct PlainLayout {
  // `bytes` is the pixel's size and the others are byte offsets within it. Grey has offset 0 three
  // times, so the same code reads its one byte as all three channels.
  TGstPixelFormat format;
  int bytes, red, green, blue;
};

constexpr PlainLayout kPlainLayouts[] = {
    {gpfGray8, 1, 0, 0, 0},  {gpfRGB24, 3, 0, 1, 2},  {gpfBGR24, 3, 2, 1, 0},
    {gpfRGBX32, 4, 0, 1, 2}, {gpfBGRX32, 4, 2, 1, 0}, {gpfXRGB32, 4, 1, 2, 3},
    {gpfXBGR32, 4, 3, 2, 1},
};

// The weights add up to 256 and 128 rounds, so equal channels return their own value; that lets
// grey input share this formula.
int PlainLuma(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }
// With c 100 and a 64: (6400 + 48705 + 127) / 255 = 216.
int PlainOverWhite(int c, int a) { return a == 255 ? c : (c * a + 255 * (255 - a) + 127) / 255; }
// Rounds before clamping: 16 gives 0, 126 gives 110 * 255 / 219 = 128.08, so 128, and 235 gives
// 255.
int PlainExpanded(int v) {
  const double t = std::nearbyint(double((v - 16) * 255) / 219.0);
  return t < 0 ? 0 : t > 255 ? 255 : int(t);
}

// A linear congruential generator wrapping at 32 bits. The top byte is returned because the low
// bits repeat after short periods; the fixed start state makes a failure repeatable.
struct RandomBytes {
  uint32_t state;
  uint8_t Next() {
    state = state * 1664525u + 1013904223u;
    return uint8_t(state >> 24);
  }
  // Alpha of a picture: as often fully opaque or clear as in between.
  uint8_t NextAlpha() {
    // A quarter of the picks give 255, an eighth give 0 and the rest draw a second byte, so one
    // call takes one or two numbers from the sequence.
    const uint8_t pick = Next();
    return pick < 64 ? 255 : pick < 96 ? 0 : Next();
  }
};

// Each conversion on random pixels at every width from 1 to 67 (whole vector steps and every
// remainder), rows with and without padding and read bottom-up: every byte as the formulas
// give it.
TEST(LumaImage, EveryConversionMatchesThePlainFormulas) {
  constexpr int32_t kHeight = 3;
  RandomBytes random{12345};
  std::string firstWrong;
  int wrong = 0;
  // Counts the mismatches and keeps the first one's description, so that a broken conversion
  // yields one readable failure.
  const auto check = [&](bool same, const std::string& what) {
    if (same) return;
    if (wrong++ == 0) firstWrong = what;
  };
  for (int32_t width = 1; width <= 67; ++width) {
    for (const PlainLayout& layout : kPlainLayouts) {
      for (const int padding : {0, 5, -1}) {  // -1: packed rows read bottom-up
        // Padding -1 adds no bytes: 5 RGB pixels take 20 bytes a row with padding 5 and 15
        // otherwise. Read upward, the three rows of 15 start at byte 30 with distance -15.
        const int32_t rowBytes = width * layout.bytes + (padding > 0 ? padding : 0);
        std::vector<uint8_t> memory(size_t(rowBytes) * kHeight);
        // The padding gets random bytes too, so a conversion that strays into it gives visibly
        // wrong pixels.
        for (uint8_t& b : memory) b = random.Next();
        const bool upward = padding < 0;
        const uint8_t* first = memory.data() + (upward ? size_t(rowBytes) * (kHeight - 1) : 0);
        const int32_t distance = upward ? -rowBytes : rowBytes;
        TGstLumaImage image;
        image.AssignPixels(first, width, kHeight, distance, layout.format);
        TGstVideoFrame frame;
        FrameFromPixels(&frame, first, width, kHeight, distance, layout.format);
        const std::string name = "format " + std::to_string(int(layout.format)) + ", width " +
                                 std::to_string(width) + ", padding " + std::to_string(padding);
        for (int32_t y = 0; y < kHeight; ++y)
          for (int32_t x = 0; x < width; ++x) {
            // Follows the same start and distance as the conversion, so one expression serves both
            // reading directions.
            const uint8_t* p = first + ptrdiff_t(y) * distance + x * layout.bytes;
            const int r = p[layout.red], g = p[layout.green], b = p[layout.blue];
            const uint8_t* q = frame.ScanLine(y) + 4 * x;
            check(image.ScanLine(y)[x] == PlainLuma(r, g, b), "AssignPixels " + name);
            check(q[0] == b && q[1] == g && q[2] == r && q[3] == 255, "FrameFromPixels " + name);
          }
      }
    }
    base::Picture picture(width, kHeight);
    // The four values are drawn in an order the language leaves open; this does no harm because
    // the expected results are computed from the picture's stored rows.
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < width; ++x)
        picture.SetPixel(x, y, random.Next(), random.Next(), random.Next(), random.NextAlpha());
    TGstLumaImage fromPicture;
    fromPicture.AssignPicture(&picture);
    TGstVideoFrame pictureFrame;
    FrameFromPicture(&pictureFrame, &picture);
    // A grey image whose rows lie 9 bytes apart: expansion leaves the bytes past Width alone.
    TGstLumaImage grey;
    grey.Width = width, grey.Height = kHeight, grey.Stride = width + 9;
    grey.Pixels.resize(size_t(grey.Stride) * kHeight);
    for (uint8_t& b : grey.Pixels) b = random.Next();
    grey.SetTransform(1, 2, 0.5, 2);
    // ExpandRange works in place, so the original bytes are kept here, and the frame and the
    // expanded copy are made before it runs.
    const std::vector<uint8_t> before = grey.Pixels;
    const auto greyFrame = grey.ToVideoFrame();
    TGstLumaImage expandedCopy;
    expandedCopy.AssignExpanded(grey);
    // The copy is packed although its source has 9 bytes of padding, and the scale of 2 comes
    // along with the transform.
    check(expandedCopy.Stride == width && expandedCopy.Scale == 2, "AssignExpanded size, width " + std::to_string(width));
    grey.ExpandRange();
    const std::string name = "width " + std::to_string(width);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = picture.Row(y) + 4 * x;
        const int r = PlainOverWhite(p[0], p[3]), g = PlainOverWhite(p[1], p[3]),
                  b = PlainOverWhite(p[2], p[3]);
        const uint8_t* q = pictureFrame.ScanLine(y) + 4 * x;
        check(fromPicture.ScanLine(y)[x] == PlainLuma(r, g, b), "AssignPicture " + name);
        check(q[0] == b && q[1] == g && q[2] == r && q[3] == 255, "FrameFromPicture " + name);
        const uint8_t v = before[size_t(y) * grey.Stride + x];
        const uint8_t* f = greyFrame->ScanLine(y) + 4 * x;
        check(f[0] == v && f[1] == v && f[2] == v && f[3] == 255, "ToVideoFrame " + name);
        check(expandedCopy.ScanLine(y)[x] == PlainExpanded(v), "AssignExpanded " + name);
      }
      // Runs to Stride, not to Width: the first part must be expanded and the padding must equal
      // the bytes saved before.
      for (int32_t x = 0; x < grey.Stride; ++x) {
        const size_t at = size_t(y) * grey.Stride + x;
        check(grey.Pixels[at] == (x < width ? PlainExpanded(before[at]) : before[at]),
              "ExpandRange " + name);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "first wrong: " << firstWrong;
}

// Every byte value, at every position of a vector step and in the remainder, expands as the
// 256-entry table of the formula.
TEST(LumaImage, ExpandRangeMatchesTheTableForEveryByte) {
  // Shifting the start value by 0 to 15 moves each byte value through the 16 positions; 272
  // entries hold the full range of bytes at each shift, wrapping from 255 to 0.
  for (int shift = 0; shift < 16; ++shift) {
    std::vector<uint8_t> values(256 + 16);
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(i + shift);
    TGstLumaImage image = Gray(int32_t(values.size()), 1, values);
    image.ExpandRange();
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(image.Pixels[i], PlainExpanded(values[i])) << "value " << int(values[i]);
  }
}

TEST(LumaImage, FrameFromPixelsChecksFirst) {
  // Frame and pixels are both null, and the message names the frame: it is checked first.
  EXPECT_EQ(ErrorOf([] { FrameFromPixels(nullptr, nullptr, 1, 1, 1, gpfGray8); }),
            "No frame was given (nil)");
  TGstVideoFrame frame;
  const uint8_t px[] = {1, 2, 3, 4};
  FrameFromPixels(&frame, px, 1, 1, 4, gpfBGRX32);
  // Two pixels of 4 bytes do not fit a distance of 4; the frame must keep the one pixel of the
  // call before.
  EXPECT_THROW(FrameFromPixels(&frame, px, 2, 1, 4, gpfBGRX32), EGstImageError);
  EXPECT_EQ(frame.Width, 1);
  // An empty result is still marked with timestamp -1, unlike ToVideoFrame on an empty image in
  // the next test.
  FrameFromPixels(&frame, nullptr, 0, 3, 0, gpfRGB24);
  EXPECT_TRUE(frame.IsEmpty());
  EXPECT_EQ(frame.Timestamp, -1);
}

TEST(LumaImage, ToVideoFrameAndScanLine) {
  EXPECT_TRUE(TGstLumaImage().ToVideoFrame()->IsEmpty());
  EXPECT_EQ(TGstLumaImage().ToVideoFrame()->Timestamp, 0);  // left as created
  TGstLumaImage image = Gray(1, 2, {7, 200});
  const auto frame = image.ToVideoFrame();
  // The grey value is repeated in blue, green and red, with 255 as the fourth byte.
  EXPECT_EQ(frame->Pixels, (std::vector<uint8_t>{7, 7, 7, 255, 200, 200, 200, 255}));
  EXPECT_EQ(frame->Timestamp, -1);
  EXPECT_EQ(image.ScanLine(1)[0], 200);
  EXPECT_EQ(ErrorOf([&] { image.ScanLine(2); }), "Row 2 outside the picture of 2 rows");
  EXPECT_THROW(image.ScanLine(-1), std::out_of_range);
  TGstLumaImage single = Gray(1, 1, {5});
  EXPECT_EQ(single.ScanLine(0)[0], 5);
}

// ---- PNG writing, read back with libpng ----

struct PngContent {
  // The defaults match no written file, so a file that cannot be opened fails the comparisons
  // instead of passing as an empty picture.
  png_uint_32 width = 0, height = 0;
  int colourType = -1, bitDepth = 0;
  std::vector<uint8_t> pixels;  // rows packed as written
};

PngContent ReadPng(const std::string& path) {
  PngContent content;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return content;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callbacks given, libpng reports a failure by jumping back to this point with a
  // nonzero value; reading is then skipped and the cleanup below still runs.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    content.width = png_get_image_width(png, info);
    content.height = png_get_image_height(png, info);
    content.colourType = png_get_color_type(png, info);
    content.bitDepth = png_get_bit_depth(png, info);
    // No transformations are requested, so rows arrive as stored: width bytes for 8-bit grey and 3
    // * width for RGB.
    const size_t rowBytes = png_get_rowbytes(png, info);
    content.pixels.resize(rowBytes * content.height);
    for (png_uint_32 y = 0; y < content.height; ++y)
      png_read_row(png, content.pixels.data() + y * rowBytes, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return content;
}

class PngWriting : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. Each test gets a directory of its own, which TearDown removes with its
    // contents.
    char pattern[] = "/tmp/flumari-png-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(PngWriting, FrameAsRgbWithoutItsFillerAndStrideGap) {
  // 2 x 2 BGRx with a row stride of 12 (4 bytes of gap per row).
  TGstVideoFrame frame;
  frame.Width = 2, frame.Height = 2, frame.Stride = 12;
  // The filler bytes are 9 and the gaps 0. The file must hold just the 4 * 3 colour bytes, each
  // pixel turned from blue, green, red to red, green, blue.
  frame.Pixels = {1, 2, 3, 9, 4, 5, 6, 9, 0, 0, 0, 0, 7, 8, 9, 9, 10, 11, 12, 9, 0, 0, 0, 0};
  SaveFrameToPng(&frame, Path("frame.png"));
  const PngContent png = ReadPng(Path("frame.png"));
  EXPECT_EQ(png.width, 2u);
  EXPECT_EQ(png.height, 2u);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
}

TEST_F(PngWriting, LumaAsGreyscale) {
  // A single pixel, a small picture and a row just over 256 wide. The factor 37 is odd, so 256
  // successive bytes differ, and a shifted or repeated row would not match.
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{257, 3}}) {
    std::vector<uint8_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37);
    const TGstLumaImage image = Gray(w, h, px);
    SaveLumaToPng(&image, Path("grey.png"));
    const PngContent png = ReadPng(Path("grey.png"));
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.width, png_uint_32(w));
    EXPECT_EQ(png.pixels, px) << w << " x " << h;
  }
}

TEST_F(PngWriting, EmptyAndFailedWrites) {
  TGstVideoFrame frame;
  TGstLumaImage image;
  // An empty frame and a null one are refused with the same message, and so is an image with a
  // height but no width. The check further down shows that a refusal leaves no file behind.
  EXPECT_EQ(ErrorOf([&] { SaveFrameToPng(&frame, Path("a.png")); }), "The frame is empty");
  EXPECT_EQ(ErrorOf([&] { SaveFrameToPng(nullptr, Path("a.png")); }), "The frame is empty");
  EXPECT_EQ(ErrorOf([&] { SaveLumaToPng(&image, Path("a.png")); }), "The image is empty");
  image.SetSize(0, 4);
  EXPECT_EQ(ErrorOf([&] { SaveLumaToPng(&image, Path("a.png")); }), "The image is empty");
  EXPECT_FALSE(std::filesystem::exists(Path("a.png")));
  // The file system's message comes through.
  const TGstLumaImage one = Gray(1, 1, {0});
  EXPECT_EQ(ErrorOf([&] { SaveLumaToPng(&one, Path("missing/a.png")); }),
            "Cannot create the file \"" + Path("missing/a.png") + "\": No such file or directory");
  // The directory exists, so opening it for writing fails with a different system message than the
  // missing path above.
  EXPECT_EQ(ErrorOf([&] { SaveLumaToPng(&one, dir_); }),
            "Cannot create the file \"" + dir_ + "\": Is a directory");
}

}  // namespace
}  // namespace flumari
