// The player at the toolkit's scale factors as users set them, on an X server of the test's
// own with a window manager, judged from screenshots: the picture fills the view's place in
// device pixels, below the tool panel and beside the barcode list, and covers none of them.
// Built once per widget set; FLUMARI_WIDGET_SET and PLAYER_PROGRAM name it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/fixtures/ChildProcess.h"
#include "tests/fixtures/FixtureSupport.h"
#include "tests/fixtures/MediaFiles.h"
#include "tests/fixtures/PrivateDisplay.h"
#include "tests/fixtures/Screenshots.h"
#include "tests/fixtures/TempDir.h"

namespace flumari::test {
namespace {

const std::string WidgetSet = FLUMARI_WIDGET_SET;

// The form and the fixed sizes of its layout in logical pixels.
constexpr int FormWidth = 900, FormHeight = 656, ToolHeight = 40, BarcodeWidth = 260;

struct ScaleCase {
  const char* Name;
  std::vector<std::string> Environment;
  double Scale;
};

// Scales at which the 900 x 656 form fits the 1920 x 1080 screen.
std::vector<ScaleCase> ScaleCases() {
  if (WidgetSet == "qt5") return {{"QT_SCALE_FACTOR=1.25", {"QT_SCALE_FACTOR=1.25"}, 1.25},
                                  {"QT_SCALE_FACTOR=1.5", {"QT_SCALE_FACTOR=1.5"}, 1.5}};
  if (WidgetSet == "qt6") return {{"QT_SCALE_FACTOR=1.25", {"QT_SCALE_FACTOR=1.25"}, 1.25},
                                  {"QT_SCALE_FACTOR=1.5", {"QT_SCALE_FACTOR=1.5"}, 1.5},
                                  {"QT_SCREEN_SCALE_FACTORS=1.5", {"QT_SCREEN_SCALE_FACTORS=1.5"}, 1.5}};
  return {};  // GTK 3 scales by whole numbers only: at 2 the form is larger than the screen
}

int Device(int logical, double scale) { return int(std::lround(logical * scale)); }

const Rgb PictureColour{32, 192, 64};

TEST(PlayerScale, PictureFillsTheViewBelowThePanel) {
  const std::vector<ScaleCase> cases = ScaleCases();
  if (cases.empty()) GTEST_SKIP() << "no scale of this widget set fits the form on the screen";
  const std::string file =
      CachedMediaFile("player-screenshot-green.mkv",
                      "videotestsrc num-buffers=1800 pattern=solid-color foreground-color=0xff20c040 ! "
                      "video/x-raw,width=640,height=360,framerate=30/1 ! x264enc ! matroskamux ! "
                      "filesink location={output}");
  PrivateDisplay display(true);
  const TempDir dir("flumari_player_scale");
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string log = dir.File(std::string("player-") + std::to_string(&c - cases.data()) + ".log");
    std::vector<std::string> env = {"DISPLAY=" + display.Name(), "GSETTINGS_BACKEND=memory"};
    env.insert(env.end(), c.Environment.begin(), c.Environment.end());
    ChildProcess player({PLAYER_PROGRAM, "--mute", "--log", log, "--out", dir.Path(), file},
                        {dir.File("stderr.log"), "", env});
    const unsigned long window = display.WaitForWindow("^flumari player - ");
    ASSERT_NE(window, 0u) << player.LogTail();
    ASSERT_TRUE(display.WaitForSize(window, Device(FormWidth, c.Scale), Device(FormHeight, c.Scale), 10000));
    const WindowPlace place = display.Place(window);
    // The view's edges on the screen; its bottom follows the panels below it.
    const int left = place.X, top = place.Y + Device(ToolHeight, c.Scale);
    const int right = place.X + place.Width - Device(BarcodeWidth, c.Scale);
    Box view;
    std::string wrong = "no screenshot";
    for (int waited = 0; waited < 20000 && !wrong.empty(); waited += 250) {
      usleep(250000);
      const Screenshot shot = display.Shoot();
      view = FindView(shot, (left + right) / 2, top + Device(4, c.Scale), PictureColour);
      wrong = PictureFillsView(shot, view, PictureColour);
      if (std::abs(view.Top - top) > 1 || std::abs(view.Left - left) > 1 || std::abs(view.Right - right) > 1)
        wrong = "the view spans " + std::to_string(view.Left - place.X) + ".." + std::to_string(view.Right - place.X) +
                " x " + std::to_string(view.Top - place.Y) + ".." + std::to_string(view.Bottom - place.Y) +
                " of the window, not " + std::to_string(left - place.X) + ".." + std::to_string(right - place.X) +
                " x " + std::to_string(top - place.Y) + "..";
    }
    EXPECT_EQ(wrong, "") << ReadFile(log);
    player.Stop();
  }
}

}  // namespace
}  // namespace flumari::test
