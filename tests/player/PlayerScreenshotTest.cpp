// The player program as a user sees it, on an X server of the test's own with a window
// manager: the window resized from outside (twice), full screen through the window manager
// and by a double click on the picture, and the renderer changed to the canvas while it
// plays. Judged from screenshots: the picture fills the view, the log and the barcode list
// reach the new edges, the gaps between the buttons show the panel's background, the
// captions end with their colon, and the canvas keeps the picture moving.
// Built once per widget set; PLAYER_PROGRAM names the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/FixtureSupport.h"
#include "tests/fixtures/MediaFiles.h"
#include "tests/fixtures/PrivateDisplay.h"
#include "tests/fixtures/Screenshots.h"
#include "tests/fixtures/TempDir.h"

namespace flumari::test {
namespace {

const std::string ProgramPath = PLAYER_PROGRAM;

// The layout's fixed sizes at 96 pixels per inch (the private display's density).
constexpr int ToolHeight = 40, BarcodeWidth = 260, PositionHeight = 32, ControlHeight = 40;
// The gaps between the neighbouring controls of the control panel, [left, right) in the panel.
constexpr int ControlGaps[][2] = {{130, 134}, {194, 206}, {242, 246}, {290, 294}, {330, 342}, {432, 436}};

// A picture of one colour that no control has, lasting long enough for the whole test.
const Rgb PictureColour{32, 192, 64};
std::string ColourFile() {
  return CachedMediaFile("player-screenshot-green.mkv",
                         "videotestsrc num-buffers=1800 pattern=solid-color foreground-color=0xff20c040 ! "
                         "video/x-raw,width=640,height=360,framerate=30/1 ! x264enc ! matroskamux ! "
                         "filesink location={output}");
}

class PlayerScreenshots : public testing::Test {
 protected:
  void StartPlayer(const std::string& location) {
    Log = Dir.File("player.log");
    Program = Display.Start({ProgramPath, "--mute", "--log", Log, "--out", Dir.Path(), location},
                            Dir.File("stderr.log"));
    Window = Display.WaitForWindow("^flumari player - ");
    ASSERT_NE(Window, 0u) << Program.LogTail();
    ASSERT_TRUE(WaitForLog("  Playing: video yes")) << ReadFile(Log);
  }

  bool WaitForLog(const std::string& text, int timeoutMs = 20000) {
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
      if (ReadFile(Log).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }

  // The window at its size, settled, and what it shows: once the picture fills the view
  // (the view found around `seed`), or what it shows after five seconds.
  Screenshot ShotAt(int width, int height, int seedX = -1, int seedY = -1) {
    EXPECT_TRUE(Display.WaitForSize(Window, width, height)) << width << "x" << height;
    usleep(300000);  // the layout, the sink's new size and a few frames
    Place = Display.Place(Window);
    if (seedX < 0) {
      seedX = Place.X + (Place.Width - BarcodeWidth) / 2;
      seedY = Place.Y + ToolHeight + 2;
    }
    Screenshot shot = Display.Shoot();
    for (int i = 0; i < 25 && !PictureFillsView(shot, FindView(shot, seedX, seedY, PictureColour), PictureColour).empty(); ++i) {
      usleep(200000);
      shot = Display.Shoot();
    }
    return shot;
  }

  // The whole window laid out for its present size, every control in view.
  void ExpectNormalLayout(const Screenshot& shot, const std::string& when) {
    SCOPED_TRACE(when);
    const WindowPlace& p = Place;
    const Box view = FindView(shot, p.X + (p.Width - BarcodeWidth) / 2, p.Y + ToolHeight + 2, PictureColour);
    EXPECT_NEAR(view.Left, p.X, 1);
    EXPECT_NEAR(view.Right, p.X + p.Width - BarcodeWidth, 1) << "the view follows the width";
    EXPECT_EQ(PictureFillsView(shot, view, PictureColour), "");
    // The log above the status bar and the barcode list reach the window's new edges.
    EXPECT_TRUE(Near(shot.At(p.X + p.Width - 30, p.Y + p.Height - 50), Rgb{255, 255, 255})) << "log";
    EXPECT_TRUE(Near(shot.At(p.X + p.Width - 20, p.Y + ToolHeight + 60), Rgb{255, 255, 255})) << "barcode list";
    const int controlTop = view.Bottom + PositionHeight;
    const Rgb background = shot.At(p.X + 2, controlTop + ControlHeight / 2);
    for (const auto& gap : ControlGaps)
      for (int x = p.X + gap[0]; x < p.X + gap[1]; ++x)
        for (int y = controlTop + 8; y < controlTop + ControlHeight - 8; ++y)
          ASSERT_TRUE(Near(shot.At(x, y), background, 10))
              << "a control reaches into the gap " << gap[0] << ".." << gap[1] << " at (" << x - p.X << ", "
              << y - controlTop << ") of the control panel";
    const int trackTop = controlTop + ControlHeight;
    const Box labels[] = {{p.X + 6, trackTop + 4, p.X + 86, trackTop + 32},
                          {p.X + 350, trackTop + 4, p.X + 430, trackTop + 32},
                          {p.X + p.Width - 206, trackTop + 4, p.X + p.Width - 142, trackTop + 32}};
    for (const Box& label : labels) EXPECT_TRUE(EndsWithColon(shot, label, 1)) << "caption at x " << label.Left - p.X;
  }

  TempDir Dir{"flumari_player_screens"};
  PrivateDisplay Display{true};
  ChildProcess Program;
  std::string Log;
  unsigned long Window = 0;
  WindowPlace Place;
};

TEST_F(PlayerScreenshots, FollowsResizesAndFullScreen) {
  StartPlayer(ColourFile());
  ExpectNormalLayout(ShotAt(900, 656), "as it opens");

  // Resized from outside, twice: each time the layout of the size it has now.
  for (const auto& size : {std::pair{1000, 600}, std::pair{1200, 760}}) {
    Display.Run("xdotool windowsize " + std::to_string(Window) + " " + std::to_string(size.first) + " " +
                std::to_string(size.second));
    ExpectNormalLayout(ShotAt(size.first, size.second),
                       "resized to " + std::to_string(size.first) + "x" + std::to_string(size.second));
  }
  Display.Run("xdotool windowmove " + std::to_string(Window) + " 100 80");
  usleep(300000);
  ExpectNormalLayout(ShotAt(1200, 760), "moved");

  // Full screen through the window manager, and back.
  Display.Run("wmctrl -i -r " + std::to_string(Window) + " -b add,fullscreen");
  ExpectNormalLayout(ShotAt(1920, 1080), "full screen by the window manager");
  Display.Run("wmctrl -i -r " + std::to_string(Window) + " -b remove,fullscreen");
  ExpectNormalLayout(ShotAt(1200, 760), "back from the window manager's full screen");

  // A double click on the picture: full screen with the picture and the barcode panel only.
  const std::string doubleClick = "xdotool mousemove " + std::to_string(Place.X + 200) + " " +
                                  std::to_string(Place.Y + 200) + " click --repeat 2 --delay 60 1";
  Display.Run(doubleClick);
  {
    const Screenshot shot = ShotAt(1920, 1080, 800, 540);
    const Box view = FindView(shot, 800, 540, PictureColour);
    EXPECT_EQ(view.Left, 0);
    EXPECT_EQ(view.Top, 0);
    EXPECT_NEAR(view.Right, 1920 - BarcodeWidth, 1);
    EXPECT_EQ(view.Bottom, 1080) << "the panels below the picture are hidden";
    EXPECT_EQ(PictureFillsView(shot, view, PictureColour), "");
  }
  Display.Run("xdotool mousemove 300 300 click --repeat 2 --delay 60 1");
  ExpectNormalLayout(ShotAt(1200, 760), "back from the double click's full screen");
}

TEST_F(PlayerScreenshots, CanvasRendererChosenWhilePlayingKeepsThePictureMoving) {
  StartPlayer("test");  // a ball that moves all the time
  ASSERT_TRUE(Display.WaitForSize(Window, 900, 656));
  Place = Display.Place(Window);
  const int top = Place.Y + Place.Height - 23 - 120 - 5 - 36;  // the track panel above log and status
  // The renderer list: open it and take its last entry, "canvas", with the keys.
  Display.Run("xdotool mousemove " + std::to_string(Place.X + Place.Width - 70) + " " + std::to_string(top + 18) +
              " click 1 sleep 0.7 key Down Down Down Down Return");
  ASSERT_TRUE(WaitForLog("Renderer: canvas")) << ReadFile(Log);
  ASSERT_TRUE(WaitForLog("sink appsink")) << ReadFile(Log);
  usleep(500000);
  const Box view{Place.X, Place.Y + ToolHeight, Place.X + Place.Width - BarcodeWidth, Place.Y + ToolHeight + 300};
  const Screenshot first = Display.Shoot();
  usleep(1000000);
  const Screenshot second = Display.Shoot();
  EXPECT_GT(ChangedPixels(first, second, view), 1000) << "the picture froze";
}

// The window on a dense screen, as users set it: Xft.dpi alone, Qt's own scaling switched on
// by the user, GTK's text enlarged by GDK_DPI_SCALE. The window and its frame stay on the
// 1920 x 1080 screen, centred, as large as the density makes it where it fits; the captions
// and the status bar's text grow with the fonts, and so do the check marks.
struct DenseScreen {
  const char* Name;
  int FontDpi;
  std::vector<std::string> Environment;
  double Gtk3Scale, OtherScale;  // the form's scale over 96 pixels per inch
};

const DenseScreen DenseScreens[] = {
    {"Xft.dpi 144", 144, {}, 1.5, 1.5},
    {"Xft.dpi 192", 192, {}, 2.0, 2.0},
    {"Qt's scaling at Xft.dpi 144", 144, {"QT_ENABLE_HIGHDPI_SCALING=1"}, 1.5, 1.5},
    {"GDK_DPI_SCALE 1.5", 0, {"GDK_DPI_SCALE=1.5"}, 1.5, 1.0},  // GTK 2 and Qt do not read it
};

// The first and last row with dark (text) pixels in `box`; -1 when there is none.
std::pair<int, int> InkRows(const Screenshot& shot, const Box& box) {
  int first = -1, last = -1;
  for (int y = box.Top; y < box.Bottom; ++y)
    for (int x = box.Left; x < box.Right; ++x)
      if (shot.At(x, y).R < 90 && shot.At(x, y).G < 90 && shot.At(x, y).B < 90) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return {first, last};
}

int InkHeight(const Screenshot& shot, const Box& box) {
  const auto [first, last] = InkRows(shot, box);
  return first < 0 ? 0 : last - first + 1;
}

// Twice the middle row of the text in `box`.
int InkMiddle2(const Screenshot& shot, const Box& box) {
  const auto [first, last] = InkRows(shot, box);
  return first + last;
}

// The height of what differs from the background (the box's top left pixel) in `box`.
int DrawnHeight(const Screenshot& shot, const Box& box) {
  const Rgb background = shot.At(box.Left, box.Top);
  int first = -1, last = -1;
  for (int y = box.Top; y < box.Bottom; ++y)
    for (int x = box.Left; x < box.Right; ++x)
      if (!Near(shot.At(x, y), background, 24)) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return first < 0 ? 0 : last - first + 1;
}

TEST(PlayerDensity, WindowFitsTheScreenAndCaptionsScaleWithTheFonts) {
  for (const DenseScreen& screen : DenseScreens) {
    SCOPED_TRACE(screen.Name);
    const double s = std::string(FLUMARI_WIDGET_SET) == "gtk3" ? screen.Gtk3Scale : screen.OtherScale;
    TempDir dir{"flumari_player_density"};
    PrivateDisplay display{true, screen.FontDpi};
    ChildProcess program = display.Start({ProgramPath, "--out", dir.Path()}, dir.File("stderr.log"), screen.Environment);
    const unsigned long window = display.WaitForWindow("^flumari player");
    ASSERT_NE(window, 0u) << program.LogTail();
    usleep(1500000);  // mapped, framed and laid out
    const WindowPlace p = display.Place(window);
    const WindowPlace framed = display.Framed(window);
    // Inside the screen with its frame and centred on it, as wide as the density asks and as
    // high as it asks where that fits.
    EXPECT_GE(framed.X, 0);
    EXPECT_GE(framed.Y, 0);
    EXPECT_LE(framed.X + framed.Width, 1920);
    EXPECT_LE(framed.Y + framed.Height, 1080);
    EXPECT_NEAR(framed.X, 1920 - framed.X - framed.Width, 4) << "centred across";
    EXPECT_NEAR(framed.Y, 1080 - framed.Y - framed.Height, 16) << "centred down";
    EXPECT_EQ(p.Width, int(900 * s));
    // The frame is known only once the window is framed: a little more room may be kept.
    EXPECT_LE(p.Height, int(656 * s));
    EXPECT_GE(p.Height, std::min(int(656 * s), 1080 - (framed.Height - p.Height) - 16));
    const Screenshot shot = display.Shoot();
    // The track panel: 36 pixels above the splitter, the log and the status bar.
    const int trackTop = p.Y + p.Height - int((23 + 120 + 5 + 36) * s);
    auto scaled = [&](int left, int top, int right, int bottom) {
      return Box{p.X + int(left * s), trackTop + int(top * s), p.X + int(right * s), trackTop + int(bottom * s)};
    };
    const Box labels[] = {scaled(6, 4, 86, 32), scaled(350, 4, 430, 32),
                          {p.X + p.Width - int(206 * s), trackTop + int(4 * s), p.X + p.Width - int(142 * s),
                           trackTop + int(32 * s)}};
    for (const Box& label : labels) EXPECT_TRUE(EndsWithColon(shot, label, s)) << "caption at x " << label.Left - p.X;
    // Captions level with the text beside them, within 2 pixels: "Renderer:" with its
    // list's "automatic", the rate's "1x" with "Pause" (both from cap height to baseline).
    const Box rendererCaption{p.X + p.Width - int(206 * s), trackTop + int(4 * s), p.X + p.Width - int(142 * s),
                              trackTop + int(32 * s)};
    const Box rendererText{p.X + p.Width - int(128 * s), trackTop + int(7 * s), p.X + p.Width - int(50 * s),
                           trackTop + int(29 * s)};
    EXPECT_NEAR(InkMiddle2(shot, rendererCaption), InkMiddle2(shot, rendererText), 4) << "Renderer: (twice the row)";
    const int controlTop = trackTop - int(40 * s);
    const Box rateCaption = {p.X + int(246 * s), controlTop + int(6 * s), p.X + int(290 * s), controlTop + int(34 * s)};
    const Box pauseText = {p.X + int(80 * s), controlTop + int(9 * s), p.X + int(120 * s), controlTop + int(31 * s)};
    EXPECT_NEAR(InkMiddle2(shot, rateCaption), InkMiddle2(shot, pauseText), 4) << "1x (twice the row)";
    // "stopped" in the status bar: its letters as tall as the fonts make text of 13 pixels.
    const Box status{p.X + 2, p.Y + p.Height - int(22 * s), p.X + int(200 * s), p.Y + p.Height};
    EXPECT_GE(InkHeight(shot, status), int(9 * s)) << "status bar text";
    // The "Read barcodes" check mark (the barcode panel's 6, 4, 248 x 24 below the tool bar).
    const int panelLeft = p.X + p.Width - int(260 * s);
    const Box check{panelLeft + int(4 * s), p.Y + int(42 * s), panelLeft + int(24 * s), p.Y + int(70 * s)};
    EXPECT_GE(DrawnHeight(shot, check), int(10 * s)) << "check mark";
  }
}

// A file whose track descriptions are longer than the drop-down lists are wide: each list
// keeps its rectangle and cuts its text, at 96 and at 144 pixels per inch.
TEST(PlayerTrackLists, LongItemsStayInsideTheirDropDowns) {
  const std::string file = CachedMediaFile(
      "player-long-track-names.mkv",
      "videotestsrc num-buffers=1800 pattern=solid-color foreground-color=0xff20c040 ! "
      "video/x-raw,width=320,height=240,framerate=30/1 ! x264enc ! mux. "
      "audiotestsrc num-buffers=2400 ! audioconvert ! audioresample ! audio/x-raw,rate=88200,channels=1 ! "
      "taginject tags=language-code=en ! avenc_aac ! aacparse ! mux. matroskamux name=mux ! filesink location={output}");
  for (const int dpi : {96, 144}) {
    SCOPED_TRACE(std::to_string(dpi) + " pixels per inch");
    const double s = dpi / 96.0;
    TempDir dir{"flumari_player_long_tracks"};
    PrivateDisplay display{true, dpi};
    const std::string log = dir.File("player.log");
    ChildProcess program =
        display.Start({ProgramPath, "--mute", "--log", log, "--out", dir.Path(), file}, dir.File("stderr.log"));
    const unsigned long window = display.WaitForWindow("^flumari player - ");
    ASSERT_NE(window, 0u) << program.LogTail();
    for (int waited = 0; waited < 20000 && ReadFile(log).find("audio track 0: ") == std::string::npos; waited += 100)
      usleep(100000);
    ASSERT_NE(ReadFile(log).find("audio track 0: "), std::string::npos) << ReadFile(log);
    usleep(1000000);
    const WindowPlace p = display.Place(window);
    const Screenshot shot = display.Shoot();
    const int trackTop = p.Y + p.Height - int((23 + 120 + 5 + 36) * s);
    const Box labels[] = {{p.X + int(6 * s), trackTop + int(4 * s), p.X + int(86 * s), trackTop + int(32 * s)},
                          {p.X + int(350 * s), trackTop + int(4 * s), p.X + int(430 * s), trackTop + int(32 * s)}};
    for (const Box& label : labels) EXPECT_TRUE(EndsWithColon(shot, label, s)) << "caption at x " << label.Left - p.X;
    // The gaps beside the two lists show the panel: left of each list, and right of the
    // video list up to the next caption, right of the audio list up to "Renderer:".
    const int rendererLabel = p.Width - int(206 * s);
    const int gaps[][2] = {{int(86 * s) + 1, int(90 * s) - 1}, {int(340 * s) + 1, int(350 * s) - 1},
                           {int(430 * s) + 1, int(434 * s) - 1}, {int(684 * s) + 1, rendererLabel - 1}};
    const Rgb background = shot.At(p.X + 2, trackTop + int(18 * s));
    for (const auto& gap : gaps)
      for (int x = p.X + gap[0]; x < p.X + gap[1]; ++x)
        for (int y = trackTop + int(8 * s); y < trackTop + int(28 * s); ++y)
          ASSERT_TRUE(Near(shot.At(x, y), background, 10))
              << "a list reaches into the gap " << gap[0] << ".." << gap[1] << " at x " << x - p.X;
  }
}

// GTK 3's focus mark is the theme's dashed outline in the theme's selection colour (blue),
// clear to see on the focused button, not a faint grey one.
TEST(PlayerKeyboard, FocusMarkIsClear) {
  if (std::string(FLUMARI_WIDGET_SET) != "gtk3") GTEST_SKIP() << "the other sets keep their own marks";
  TempDir dir{"flumari_player_focus"};
  PrivateDisplay display{true};
  ChildProcess program = display.Start({ProgramPath, "--out", dir.Path()}, dir.File("stderr.log"));
  const unsigned long window = display.WaitForWindow("^flumari player");
  ASSERT_NE(window, 0u) << program.LogTail();
  ASSERT_TRUE(display.WaitForSize(window, 900, 656));
  usleep(500000);
  // The mark shows once the keyboard moved the focus: there and back to "Open file...".
  display.Run("xdotool mousemove 0 0 key Tab sleep 0.3 key shift+Tab");
  usleep(700000);
  const WindowPlace p = display.Place(window);
  const Screenshot shot = display.Shoot();
  int blue = 0;
  for (int y = p.Y + 6; y < p.Y + 34; ++y)
    for (int x = p.X + 6; x < p.X + 106; ++x) {
      const Rgb c = shot.At(x, y);
      blue += c.B > 150 && c.B > c.R + 60;
    }
  EXPECT_GE(blue, 40) << "blue pixels of the focus mark on \"Open file...\"";
}

}  // namespace
}  // namespace flumari::test
