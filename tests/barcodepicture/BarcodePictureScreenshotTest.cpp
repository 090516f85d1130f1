// The barcode-picture program as a user sees it, on an X server of the test's own with a
// window manager: the tool bar's captions and spin edit in their places, and the window
// laid out again when it is resized from outside or made full screen. Judged from
// screenshots. Built once per widget set; BARCODEPICTURE_PROGRAM names the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/fixtures/PrivateDisplay.h"
#include "tests/fixtures/Screenshots.h"
#include "tests/fixtures/TempDir.h"

namespace flumari::test {
namespace {

const std::string ProgramPath = BARCODEPICTURE_PROGRAM;

TEST(BarcodePictureScreenshots, ToolBarFitsAndTheWindowFollowsResizes) {
  TempDir dir{"flumari_barcodepicture_screens"};
  PrivateDisplay display{true};
  ChildProcess program = display.Start({ProgramPath}, dir.File("stderr.log"));
  const unsigned long window = display.WaitForWindow("^flumari barcodes of a picture");
  ASSERT_NE(window, 0u) << program.LogTail();
  ASSERT_TRUE(display.WaitForSize(window, 1280, 760));
  usleep(500000);
  WindowPlace p = display.Place(window);
  Screenshot shot = display.Shoot();

  // "Max candidates:" (at 636) keeps its colon left of the spin edit (736, 60 wide), and
  // nothing of the spin edit lies beyond its 60 pixels.
  EXPECT_TRUE(EndsWithColon(shot, {p.X + 636, p.Y + 16, p.X + 736, p.Y + 44}, 1));
  const Rgb background = shot.At(p.X + 900, p.Y + 30);
  for (int x = p.X + 797; x < p.X + 860; ++x)
    for (int y = p.Y + 16; y < p.Y + 44; ++y)
      ASSERT_TRUE(Near(shot.At(x, y), background, 10)) << "the spin edit reaches x " << x - p.X;
  // GTK 3's "+" button, last in the spin edit, is whole: its sign ends 3 pixels short of the
  // edit's right edge, clear of the rounded corner.
  if (std::string(FLUMARI_WIDGET_SET) == "gtk3") {
    EXPECT_LT(LastInkColumn(shot, {p.X + 736, p.Y + 20, p.X + 796, p.Y + 39}), p.X + 793) << "the spin edit's \"+\"";
  }
  // The third reading mode's caption ends short of its group's right border (at 620).
  EXPECT_LT(LastInkColumn(shot, {p.X + 460, p.Y + 20, p.X + 616, p.Y + 46}), p.X + 612) << "Locator + zxing-cpp";
  // The format list (the right panel's 6, 92, 188 x 466 below the 52-pixel tool bar) reaches
  // down to just above the log's splitter: its white ground is there, below its last format.
  for (int y : {560, 600})
    EXPECT_TRUE(Near(shot.At(p.X + 1080 + 100, p.Y + y), Rgb{255, 255, 255})) << "format list at y " << y;

  // Resized from outside and full screen: the log (white, above the status bar) reaches the
  // new bottom right corner.
  for (const auto& size : {std::pair{1400, 820}, std::pair{1100, 700}}) {
    display.Run("xdotool windowsize " + std::to_string(window) + " " + std::to_string(size.first) + " " +
                std::to_string(size.second));
    ASSERT_TRUE(display.WaitForSize(window, size.first, size.second));
    usleep(500000);
    p = display.Place(window);
    shot = display.Shoot();
    EXPECT_TRUE(Near(shot.At(p.X + p.Width - 30, p.Y + p.Height - 40), Rgb{255, 255, 255}))
        << "log at " << size.first << "x" << size.second;
  }
  display.Run("wmctrl -i -r " + std::to_string(window) + " -b add,fullscreen");
  ASSERT_TRUE(display.WaitForSize(window, 1920, 1080));
  usleep(500000);
  shot = display.Shoot();
  EXPECT_TRUE(Near(shot.At(1920 - 30, 1080 - 40), Rgb{255, 255, 255})) << "log in full screen";
}

// At 192 pixels per inch the window (2560 x 1520 by the density) is cut to the 1920 x 1080
// screen, frame and all, and centred on it; the tool bar's captions stay whole.
TEST(BarcodePictureScreenshots, WindowFitsADenseScreen) {
  TempDir dir{"flumari_barcodepicture_dense"};
  PrivateDisplay display{true, 192};
  ChildProcess program = display.Start({ProgramPath}, dir.File("stderr.log"));
  const unsigned long window = display.WaitForWindow("^flumari barcodes of a picture");
  ASSERT_NE(window, 0u) << program.LogTail();
  usleep(1500000);
  const WindowPlace p = display.Place(window), framed = display.Framed(window);
  EXPECT_GE(framed.X, 0);
  EXPECT_GE(framed.Y, 0);
  EXPECT_LE(framed.X + framed.Width, 1920);
  EXPECT_LE(framed.Y + framed.Height, 1080);
  EXPECT_NEAR(framed.X, 1920 - framed.X - framed.Width, 4) << "centred across";
  EXPECT_NEAR(framed.Y, 1080 - framed.Y - framed.Height, 16) << "centred down";
  EXPECT_GE(p.Width, 1920 - 40);
  const Screenshot shot = display.Shoot();
  EXPECT_TRUE(EndsWithColon(shot, {p.X + 1272, p.Y + 32, p.X + 1472, p.Y + 88}, 2)) << "Max candidates:";
}

}  // namespace
}  // namespace flumari::test
