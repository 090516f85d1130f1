// The view demo at the toolkits' scale factors as users set them (GDK_SCALE, QT_SCALE_FACTOR,
// QT_SCREEN_SCALE_FACTORS), on an X server of the test's own with a window manager: the
// picture covers the view's rectangle in device pixels and nothing around it, through the
// child window and as painted frames, and a one-pixel checker pattern of the view's device
// size keeps its single pixels; also after GTK 3's scale changed while it plays, and on a
// Wayland output of scale 2. Built once per widget set; FLUMARI_WIDGET_SET names it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/ChildProcess.h"
#include "tests/fixtures/FixtureSupport.h"
#include "tests/fixtures/PrivateDisplay.h"
#include "tests/fixtures/Screenshots.h"
#include "tests/fixtures/TempDir.h"

namespace flumari::test {
namespace {

const std::string WidgetSet = FLUMARI_WIDGET_SET;

// The demo's form in logical pixels, and the view inset in it on every side.
constexpr int FormWidth = 360, FormHeight = 220, Inset = 20;
constexpr int ViewWidth = FormWidth - 2 * Inset, ViewHeight = FormHeight - 2 * Inset;

struct ScaleCase {
  const char* Name;
  std::vector<std::string> Environment;
  double Scale;  // device pixels per logical pixel that the setting gives
};

std::vector<ScaleCase> ScaleCases() {
  if (WidgetSet == "gtk3") return {{"unscaled", {}, 1.0}, {"GDK_SCALE=2", {"GDK_SCALE=2"}, 2.0}};
  if (WidgetSet == "gtk2") return {{"unscaled", {}, 1.0}};  // GTK 2 has no scale factor
  std::vector<ScaleCase> cases = {{"QT_SCALE_FACTOR=1.25", {"QT_SCALE_FACTOR=1.25"}, 1.25},
                                  {"QT_SCALE_FACTOR=1.5", {"QT_SCALE_FACTOR=1.5"}, 1.5},
                                  {"QT_SCALE_FACTOR=2", {"QT_SCALE_FACTOR=2"}, 2.0}};
  if (WidgetSet == "qt6") cases.push_back({"QT_SCREEN_SCALE_FACTORS=1.5", {"QT_SCREEN_SCALE_FACTORS=1.5"}, 1.5});
  return cases;
}

int Device(int logical, double scale) { return int(std::lround(logical * scale)); }

const Rgb Red{255, 0, 0}, Green{0, 255, 0};
bool Checker(Rgb c) { return Near(c, Red, 40) || Near(c, Green, 40); }

// What is wrong with the view's device rectangle `view` in the shot; empty when the checker
// picture covers all of it and no row or column around it.
std::string Coverage(const Screenshot& shot, const Box& view) {
  long covered = 0;
  for (int y = view.Top; y < view.Bottom; ++y)
    for (int x = view.Left; x < view.Right; ++x) covered += Checker(shot.At(x, y));
  const long all = long(view.Width()) * view.Height();
  int spilled = 0;
  for (int x = view.Left + 2; x < view.Right - 2; ++x)
    spilled += Checker(shot.At(x, view.Top - 2)) + Checker(shot.At(x, view.Bottom + 1));
  for (int y = view.Top + 2; y < view.Bottom - 2; ++y)
    spilled += Checker(shot.At(view.Left - 2, y)) + Checker(shot.At(view.Right + 1, y));
  if (covered * 1000 >= all * 998 && spilled == 0) return {};
  return "the picture covers " + std::to_string(covered) + " of the view's " + std::to_string(all) +
         " device pixels, and " + std::to_string(spilled) + " pixels outside it";
}

// The share, in per mille, of neighbouring pixels inside the view that differ: a one-pixel
// checker drawn pixel for pixel gives nearly 1000, one blurred or doubled far less.
int CheckerSharpness(const Screenshot& shot, const Box& view) {
  int pairs = 0, different = 0;
  for (int y = view.Top + view.Height() / 4; y < view.Bottom - view.Height() / 4; ++y)
    for (int x = view.Left + view.Width() / 4; x < view.Right - view.Width() / 4; ++x) {
      const Rgb a = shot.At(x, y), b = shot.At(x + 1, y);
      ++pairs;
      different += std::abs(a.R - b.R) > 160 && std::abs(a.G - b.G) > 160;
    }
  return pairs > 0 ? different * 1000 / pairs : 0;
}

std::vector<std::string> DemoArguments(const std::string& sourceSize, bool frames) {
  std::vector<std::string> args = {FLUMARI_VIEWDEMO, "--view", std::to_string(FormWidth) + "x" + std::to_string(FormHeight),
                                   "--inset", std::to_string(Inset), "--size", sourceSize, "--pattern", "checkers-1",
                                   "--seconds", "60"};
  if (frames) args.push_back("--canvas");
  return args;
}

// The width of a 4:3 picture letterboxed in the view's device rectangle of this height.
int FourThreeWidth(int height) { return height * 4 / 3; }

// Waits until the demo's window has its size at `scale` and its view shows the checkers
// over its whole device rectangle (or, `fourThree`, over the middle of it that a 4:3 picture
// takes), sharp; test failures say what it shows otherwise.
void ExpectSharpPictureInTheView(const PrivateDisplay& display, unsigned long window, double scale,
                                 ChildProcess& demo, bool fourThree = false) {
  const int formWidth = Device(FormWidth, scale), formHeight = Device(FormHeight, scale);
  ASSERT_TRUE(display.WaitForSize(window, formWidth, formHeight, 10000))
      << "the form is not " << formWidth << "x" << formHeight << ": the setting did not scale it";
  const WindowPlace place = display.Place(window);
  Box view{place.X + Device(Inset, scale), place.Y + Device(Inset, scale),
           place.X + Device(Inset + ViewWidth, scale), place.Y + Device(Inset + ViewHeight, scale)};
  if (fourThree) {
    const int width = FourThreeWidth(view.Height());
    view.Left += (view.Width() - width) / 2;
    view.Right = view.Left + width;
  }
  std::string wrong = "no screenshot";
  int sharpness = 0;
  for (int waited = 0; waited < 20000; waited += 250) {
    const Screenshot shot = display.Shoot();
    wrong = Coverage(shot, view);
    sharpness = CheckerSharpness(shot, view);
    if (wrong.empty() && sharpness >= 950) break;
    usleep(250000);
  }
  EXPECT_EQ(wrong, "") << "view " << view.Width() << "x" << view.Height() << " at " << view.Left - place.X << ", "
                       << view.Top - place.Y << " in the form\n" << demo.LogTail();
  EXPECT_GE(sharpness, 950) << "of the neighbouring pixels only this per mille differ";
}

TEST(VideoViewScale, PictureFillsTheDeviceRectangleAndKeepsItsPixels) {
  PrivateDisplay display(true);
  const TempDir temp("flumari-view-scale");
  for (const ScaleCase& c : ScaleCases()) {
    for (const auto& [frames, fourThree] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
      SCOPED_TRACE(std::string(c.Name) + (frames ? ", frames" : ", child window") + (fourThree ? ", 4:3" : ""));
      // A source of the view's device size, or of its letterbox: nothing to scale on the way
      // to the screen.
      const int height = Device(Inset + ViewHeight, c.Scale) - Device(Inset, c.Scale);
      const int width = fourThree ? FourThreeWidth(height) : Device(Inset + ViewWidth, c.Scale) - Device(Inset, c.Scale);
      const std::string size = std::to_string(width) + "x" + std::to_string(height);
      std::vector<std::string> env = {"DISPLAY=" + display.Name(), "GSETTINGS_BACKEND=memory"};
      env.insert(env.end(), c.Environment.begin(), c.Environment.end());
      ChildProcess demo(DemoArguments(size, frames), {temp.File("viewdemo.log"), "", env});
      const unsigned long window = display.WaitForWindow("^flumari view demo$");
      ASSERT_NE(window, 0u) << demo.LogTail();
      ExpectSharpPictureInTheView(display, window, c.Scale, demo, fourThree);
      demo.Stop();
    }
  }
}

// GTK 3 takes the desktop's window scaling from the XSETTINGS manager, also while it runs:
// the view follows its window from 1 to 2.
TEST(VideoViewScale, FollowsAChangeOfScale) {
  if (WidgetSet != "gtk3") GTEST_SKIP() << "only GTK 3 changes its scale while it runs on X11";
  if (access("/usr/bin/xsettingsd", X_OK) != 0) GTEST_SKIP() << "xsettingsd is not installed";
  PrivateDisplay display(true);
  const TempDir temp("flumari-view-rescale");
  const std::string settings = temp.File("xsettingsd.conf");
  for (const bool frames : {false, true}) {
    SCOPED_TRACE(frames ? "frames" : "child window");
    WriteFile(settings, "Gdk/WindowScalingFactor 1\n");
    ChildProcess manager({"xsettingsd", "-c", settings}, {temp.File("xsettingsd.log"), "", {"DISPLAY=" + display.Name()}});
    ASSERT_TRUE(manager.WaitForLog("Took ownership", 10000)) << manager.LogTail();
    const std::string size = std::to_string(Device(ViewWidth, 2)) + "x" + std::to_string(Device(ViewHeight, 2));
    ChildProcess demo(DemoArguments(size, frames),
                      {temp.File("viewdemo.log"), "", {"DISPLAY=" + display.Name(), "GSETTINGS_BACKEND=memory"}});
    const unsigned long window = display.WaitForWindow("^flumari view demo$");
    ASSERT_NE(window, 0u) << demo.LogTail();
    ASSERT_TRUE(display.WaitForSize(window, FormWidth, FormHeight)) << demo.LogTail();
    usleep(500000);  // playing at the first scale
    WriteFile(settings, "Gdk/WindowScalingFactor 2\n");
    manager.Kill(SIGHUP);  // reads its settings again and announces them
    ExpectSharpPictureInTheView(display, window, 2.0, demo);
    demo.Stop();
    manager.Stop();
  }
}

// On a Wayland output of scale 2 (weston drawing its output into a window of the test's X
// server) the toolkits that take the output's scale paint frames of the view's device size.
TEST(VideoViewScale, FramesOnAScaledWaylandOutputKeepTheirPixels) {
  if (WidgetSet != "gtk3" && WidgetSet != "qt6")
    GTEST_SKIP() << "this widget set does not take a Wayland output's scale";
  if (access("/usr/bin/weston", X_OK) != 0) GTEST_SKIP() << "weston is not installed";
  PrivateDisplay display(false);
  const TempDir temp("flumari-view-wayland-scale");
  // Kiosk: the one window covers the output, 400 x 240 logical pixels, so the view is 360 x 200.
  ChildProcess weston({"weston", "--backend=x11-backend.so", "--shell=kiosk-shell.so", "--socket=wayland-0",
                       "--width=400", "--height=240", "--scale=2", "--idle-time=0"},
                      {temp.File("weston.log"), "", {"DISPLAY=" + display.Name(), "XDG_RUNTIME_DIR=" + temp.Path()}});
  // Weston names its window by _NET_WM_NAME alone: found by its class.
  unsigned long output = 0;
  for (int i = 0; i < 200 && output == 0; ++i) {
    output = std::strtoul(display.Run("xdotool search --onlyvisible --class '^Weston Compositor$'").c_str(), nullptr, 10);
    if (output == 0) usleep(50000);
  }
  ASSERT_NE(output, 0u) << weston.LogTail();
  // Weston draws its own pointer where the X pointer last was inside its window: the corner,
  // outside the view.
  display.Run("xdotool mousemove 795 475");
  const std::string socket = temp.File("wayland-0");
  for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) usleep(20000);
  constexpr int ViewDeviceWidth = 2 * (400 - 2 * Inset), ViewDeviceHeight = 2 * (240 - 2 * Inset);
  ChildProcess demo({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", FLUMARI_VIEWDEMO, "--view", "400x240", "--inset",
                     std::to_string(Inset), "--size",
                     std::to_string(ViewDeviceWidth) + "x" + std::to_string(ViewDeviceHeight), "--pattern",
                     "checkers-1", "--seconds", "60"},
                    {temp.File("viewdemo.log"), "", {"XDG_RUNTIME_DIR=" + temp.Path(), "XDG_SESSION_TYPE=wayland"}});
  const WindowPlace place = display.Place(output);
  const Box view{place.X + 2 * Inset, place.Y + 2 * Inset, place.X + 2 * Inset + ViewDeviceWidth,
                 place.Y + 2 * Inset + ViewDeviceHeight};
  std::string wrong = "no screenshot";
  int sharpness = 0;
  for (int waited = 0; waited < 20000; waited += 250) {
    const Screenshot shot = display.Shoot();
    wrong = Coverage(shot, view);
    sharpness = CheckerSharpness(shot, view);
    if (wrong.empty() && sharpness >= 950) break;
    usleep(250000);
  }
  EXPECT_EQ(wrong, "") << demo.LogTail();
  EXPECT_GE(sharpness, 950) << "of the neighbouring pixels only this per mille differ";
}

}  // namespace
}  // namespace flumari::test
