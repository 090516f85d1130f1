// The video view on a real widget set under X: the child window that the sink draws into,
// painted frames with their letterbox, the ordering of engine reports, the native-window
// calls and their X errors, and the fall-back to frames where the toolkit is not on X11.
// Built once per widget set; FLUMARI_WIDGET_SET names it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "XScreen.h"
#include "base/Tick.h"
#include "tests/fixtures/ChildProcess.h"
#include "tests/fixtures/Network.h"
#include "tests/fixtures/PrivateDisplay.h"
#include "tests/fixtures/TempDir.h"
#include "ui/Application.h"
#include "ui/Form.h"
#include "view/FlumariNativeWindow.h"
#include "view/FlumariVideoView.h"

namespace flumari {
namespace {

using test::XScreen;

const std::string WidgetSet = FLUMARI_WIDGET_SET;
const std::string FormTitle = "flumari view test " + WidgetSet;

// Toolkit start and the private display, in the order a program has them; the counting
// handler stands for the toolkit's error handler and is installed before the display opens.
class ViewEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The X server resets when its last client leaves, as between two test programs, and
    // refuses connections meanwhile: wait until it takes one, and hold that one until the
    // toolkit has its own.
    auto probe = std::make_unique<XScreen>();
    for (int i = 0; i < 250 && !probe->Valid(); ++i) {
      usleep(20000);
      probe = std::make_unique<XScreen>();
    }
    static char name[] = "flumari_tests_view";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    ui::Application::Instance().Initialize(argc, argv);
    probe.reset();
    test::InstallCountingErrorHandler();
    NativeWindowAvailable();
  }
  void TearDown() override {
    CloseNativeDisplay();
    test::RemoveCountingErrorHandler();
  }
};
[[maybe_unused]] ::testing::Environment* const Environment = ::testing::AddGlobalTestEnvironment(new ViewEnvironment);

// Handles toolkit events and queued calls until `done`; the limit only keeps a broken build
// from hanging.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 8000) {
  const uint64_t end = base::TickMs() + uint64_t(limitMs);
  while (!done()) {
    if (base::TickMs() > end) return false;
    ui::Application::Instance().ProcessMessages();
    usleep(2000);
  }
  return true;
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

bool Near(ui::Color a, ui::Color b, int tolerance = 40) {
  return !a.IsDefault && std::abs(a.Red - b.Red) <= tolerance && std::abs(a.Green - b.Green) <= tolerance &&
         std::abs(a.Blue - b.Blue) <= tolerance;
}

std::string Describe(ui::Color c) {
  std::ostringstream s;
  s << "(" << int(c.Red) << ", " << int(c.Green) << ", " << int(c.Blue) << ")";
  return s.str();
}

const ui::Color FormColour = ui::Color::Rgb(255, 128, 0);  // like no bar of the test pattern
const ui::Color BarWhite = ui::Color::Rgb(224, 224, 224);
const ui::Color BarBlue = ui::Color::Rgb(0, 0, 224);

std::string PatternSource(int width, int height, const std::string& pattern) {
  return "videotestsrc is-live=true pattern=" + pattern + " ! capsfilter caps=video/x-raw,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=30/1";
}

class VideoViewDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Screen.Valid());
    Form = ui::Application::Instance().CreateForm<ui::Form>();
    Form->SetCaption(FormTitle);
    Form->SetColor(FormColour);
    Form->SetBounds(1100, 400, 600, 450);
    View = new TGstVideoView(Form);
    View->SetName("VideoView");
    View->SetParent(Form);
    View->SetBounds(20, 20, 320, 240);
    View->Source().SetKind(gskDescription);
    View->Source().SetDescription(PatternSource(320, 240, "smpte"));
    View->OnStateChanged = [this](void*, TGstEngineState, TGstEngineState state) {
      Log.push_back(std::string("state ") + EngineStateName(state));
      LastState = state;
    };
    View->OnVideoFrame = [this](void*) {
      Log.push_back("frame");
      ++Frames;
    };
    View->OnError = [this](void*, const TGstEngineMessage& m) { Log.push_back("error " + m.Text); };
    Form->ShowForm();
    ASSERT_TRUE(PumpUntil([this] { return (FormWindow = Screen.FindTopLevel(FormTitle)) != 0; }));
    PumpFor(100);
    FormOrigin = Screen.Origin(FormWindow);
  }

  void TearDown() override {
    delete Form;
    PumpFor(50);
  }

  bool Overlay() const { return NativeWindowAvailable(); }

  ui::Point OnScreen(int x, int y) const {
    const ui::Point p = View->ClientToAncestor({x, y});
    return {FormOrigin.X + p.X, FormOrigin.Y + p.Y};
  }

  // Grabs the view's client area (and a margin) and reads a point of it.
  void Grab() {
    const ui::Point o = OnScreen(0, 0);
    Screen.Grab(ui::Rect::FromBounds(o.X - 8, o.Y - 8, View->ClientWidth() + 16, View->ClientHeight() + 16));
  }
  ui::Color At(int x, int y) const {
    const ui::Point p = OnScreen(x, y);
    return Screen.At(p.X, p.Y);
  }

  // The first (white) and last (blue) bar of the pattern span the view's client area.
  bool PatternFillsView() {
    Grab();
    const int w = View->ClientWidth(), h = View->ClientHeight();
    return Near(At(w / 14, h / 3), BarWhite) && Near(At(w * 13 / 14, h / 3), BarBlue) &&
           Near(At(2, 2), BarWhite) && Near(At(w - 3, 2), BarBlue);
  }
  bool ViewIs(ui::Color colour) {
    Grab();
    const int w = View->ClientWidth(), h = View->ClientHeight();
    return Near(At(w / 2, h / 3), colour, 8) && Near(At(2, 2), colour, 8) && Near(At(w - 3, h - 3), colour, 8);
  }
  std::string Seen() {
    Grab();
    const int w = View->ClientWidth(), h = View->ClientHeight();
    return "left bar " + Describe(At(w / 14, h / 3)) + ", right bar " + Describe(At(w * 13 / 14, h / 3)) +
           ", log: " + LogText();
  }
  std::string LogText() const {
    std::string text;
    for (const std::string& line : Log) text += line + "; ";
    return text;
  }
  bool Reached(TGstEngineState state) {
    return PumpUntil([&] { return LastState == state && View->State() == state; });
  }

  XScreen Screen;
  ui::Form* Form = nullptr;
  TGstVideoView* View = nullptr;
  unsigned long FormWindow = 0;
  ui::Point FormOrigin;
  std::vector<std::string> Log;
  TGstEngineState LastState = gesStopped;
  int Frames = 0;
};

TEST_F(VideoViewDisplay, OverlayFollowsTheViewAndIsClearedOnStop) {
  if (!Overlay()) GTEST_SKIP() << "no X11 display for the child window";
  View->Play();
  ASSERT_TRUE(Reached(gesPlaying)) << LogText();
  EXPECT_TRUE(PumpUntil([&] { return View->OverlayActive(); }));
  EXPECT_EQ(View->VideoSinkName(), "ximagesink");
  EXPECT_TRUE(PumpUntil([&] { return PatternFillsView(); })) << "playing: " << Seen();
  EXPECT_EQ(Frames, 0) << "frames were painted over the overlay";

  View->SetBounds(20, 20, 400, 300);
  EXPECT_TRUE(PumpUntil([&] { return PatternFillsView(); })) << "resized: " << Seen();

  View->SetBounds(150, 100, 400, 300);
  EXPECT_TRUE(PumpUntil([&] { return PatternFillsView(); })) << "moved: " << Seen();
  Grab();
  EXPECT_TRUE(Near(At(-4, 50), FormColour, 8)) << "left of the moved view: " << Describe(At(-4, 50));

  View->Hide();
  EXPECT_FALSE(View->OverlayActive());
  const auto patternGone = [&] {
    Grab();
    return !Near(At(View->ClientWidth() * 13 / 14, View->ClientHeight() / 3), BarBlue);
  };
  EXPECT_TRUE(PumpUntil(patternGone)) << "hidden: " << Seen();
  View->Show();
  EXPECT_TRUE(PumpUntil([&] { return View->OverlayActive() && PatternFillsView(); })) << "shown: " << Seen();

  View->Stop();
  ASSERT_TRUE(Reached(gesStopped)) << LogText();
  EXPECT_FALSE(View->OverlayActive());
  EXPECT_TRUE(PumpUntil([&] { return ViewIs(ui::colors::Black); })) << "stopped: " << Seen();
}

struct LetterboxCase {
  const char* Name;
  int SourceWidth, SourceHeight, ViewWidth, ViewHeight;
  bool Keep;
  ui::Rect Expected;
};

const LetterboxCase LetterboxCases[] = {
    {"1920x1080 in 400x400", 1920, 1080, 400, 400, true, {0, 87, 400, 312}},
    {"640x480 in 1000x300", 640, 480, 1000, 300, true, {300, 0, 700, 300}},
    {"aspect off", 1920, 1080, 400, 400, false, {0, 0, 400, 400}},
};

TEST_F(VideoViewDisplay, CanvasPaintsLetterboxedFramesWithoutAChildWindow) {
  Form->SetBounds(700, 300, 1100, 500);
  View->SetVideoRenderer(gvrCanvas);
  for (const LetterboxCase& c : LetterboxCases) {
    SCOPED_TRACE(c.Name);
    Log.clear();
    View->SetBounds(20, 20, c.ViewWidth, c.ViewHeight);
    View->SetKeepAspectRatio(c.Keep);
    View->Source().SetDescription(PatternSource(c.SourceWidth, c.SourceHeight, "white"));
    PumpFor(50);
    FormOrigin = Screen.Origin(FormWindow);
    const int windowsBefore = Screen.RootChildCount();
    View->Play();
    ASSERT_TRUE(PumpUntil([&] { return Frames > 0 && View->FrameDrawRect() == c.Expected; })) << LogText();
    EXPECT_FALSE(View->OverlayActive());
    EXPECT_EQ(View->VideoSinkName(), "appsink");
    EXPECT_EQ(Screen.RootChildCount(), windowsBefore) << "a child window was made";

    const ui::Rect r = c.Expected;
    const ui::Color white = ui::colors::White, black = ui::colors::Black;
    struct Probe {
      int X, Y;
      ui::Color Expected;
    };
    std::vector<Probe> probes = {{r.Left, r.Top, white}, {r.Right - 1, r.Bottom - 1, white},
                                 {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2, white}};
    if (r.Top > 0) probes.push_back({r.Left + 5, r.Top - 1, black});
    if (r.Bottom < c.ViewHeight) probes.push_back({r.Left + 5, r.Bottom, black});
    if (r.Left > 0) probes.push_back({r.Left - 1, r.Top + 5, black});
    if (r.Right < c.ViewWidth) probes.push_back({r.Right, r.Top + 5, black});
    const auto allMatch = [&] {
      Grab();
      for (const Probe& p : probes)
        if (!Near(At(p.X, p.Y), p.Expected, 8)) return false;
      return true;
    };
    EXPECT_TRUE(PumpUntil(allMatch));
    for (const Probe& p : probes)
      EXPECT_TRUE(Near(At(p.X, p.Y), p.Expected, 8)) << "at " << p.X << ", " << p.Y << ": " << Describe(At(p.X, p.Y));

    View->Stop();
    ASSERT_TRUE(Reached(gesStopped)) << LogText();
    Frames = 0;
  }
  if (!Overlay()) return;
  // Back to the automatic renderer: the next start from stopped makes the child window.
  View->SetVideoRenderer(gvrAuto);
  View->Play();
  EXPECT_TRUE(PumpUntil([&] { return View->OverlayActive() && View->VideoSinkName() == "ximagesink"; })) << LogText();
  EXPECT_EQ(Frames, 0);
}

// A paused view paints straight onto its window: what another window covered comes back when
// it goes, and a new size shows the whole frame in its new letterbox, with no stale pixels.
TEST_F(VideoViewDisplay, PausedCanvasRepaintsWhenExposedAndResized) {
  View->SetVideoRenderer(gvrCanvas);
  View->Play();
  ASSERT_TRUE(PumpUntil([&] { return Frames > 0 && PatternFillsView(); })) << Seen();
  View->Pause();
  ASSERT_TRUE(Reached(gesPaused)) << LogText();
  PumpFor(100);

  const ui::Color cover = ui::Color::Rgb(200, 30, 160);
  const ui::Point o = OnScreen(0, 0);
  Screen.Cover(ui::Rect::FromBounds(o.X, o.Y, View->ClientWidth(), View->ClientHeight()), cover);
  EXPECT_TRUE(PumpUntil([&] { return ViewIs(cover); })) << Seen();
  Screen.Uncover();
  EXPECT_TRUE(PumpUntil([&] { return PatternFillsView(); })) << "after the cover went: " << Seen();

  const int framesPaused = Frames;
  View->SetBounds(20, 20, 480, 240);  // wider than the 320 x 240 frame: bars left and right
  const ui::Rect r = View->FrameDrawRect();
  ASSERT_EQ(r, (ui::Rect{80, 0, 400, 240}));
  const auto letterboxed = [&] {
    Grab();
    return Near(At(r.Left + 4, 80), BarWhite) && Near(At(r.Right - 5, 80), BarBlue) &&
           Near(At(r.Left - 1, 80), ui::colors::Black, 8) && Near(At(4, 200), ui::colors::Black, 8) &&
           Near(At(r.Right, 80), ui::colors::Black, 8) && Near(At(475, 200), ui::colors::Black, 8);
  };
  EXPECT_TRUE(PumpUntil(letterboxed)) << "left edge " << Describe(At(r.Left + 4, 80)) << ", left bar "
                                      << Describe(At(r.Left - 1, 80)) << ", right bar " << Describe(At(r.Right, 80));
  EXPECT_EQ(Frames, framesPaused) << "the picture came from a new frame, not from the paused one";
}

// Frames of the display's shared memory go past the canvas only while nothing else paints the
// view: a program's OnPaint gets every frame painted through the canvas under its drawing,
// and the pattern stays on the screen either way.
TEST_F(VideoViewDisplay, OnPaintTakesTheFramesBackThroughTheCanvas) {
  View->SetVideoRenderer(gvrCanvas);
  View->Play();
  ASSERT_TRUE(PumpUntil([&] { return Frames > 3 && PatternFillsView(); })) << Seen();
  const bool sharedMemory = View->PaintsFromSharedMemory();
  EXPECT_TRUE(sharedMemory) << "the display has MIT-SHM, yet the frames went through the canvas";
  int paints = 0;
  View->OnPaint = [&](base::Component&) { ++paints; };
  const int framesBefore = Frames;
  ASSERT_TRUE(PumpUntil([&] { return Frames >= framesBefore + 10; })) << LogText();
  EXPECT_FALSE(View->PaintsFromSharedMemory());
  EXPECT_GE(paints, 5) << "frames went past the program's paint handler";
  EXPECT_TRUE(PumpUntil([&] { return PatternFillsView(); })) << Seen();
  View->OnPaint = nullptr;
  const int framesAfter = Frames;
  ASSERT_TRUE(PumpUntil([&] { return Frames >= framesAfter + 5; })) << LogText();
  EXPECT_EQ(View->PaintsFromSharedMemory(), sharedMemory);
  EXPECT_TRUE(PumpUntil([&] { return PatternFillsView(); })) << Seen();
}

// A stop report delivered after a new Play must leave the new output alone.
TEST_F(VideoViewDisplay, StopReportAfterANewPlayKeepsTheNewOverlay) {
  if (!Overlay()) GTEST_SKIP() << "no X11 display for the child window";
  View->Play();
  ASSERT_TRUE(Reached(gesPlaying)) << LogText();
  ASSERT_TRUE(PumpUntil([&] { return View->OverlayActive(); }));
  Log.clear();
  View->Stop();
  View->Play();  // before the engine could report the stop
  ASSERT_TRUE(PumpUntil([&] {
    return std::find(Log.begin(), Log.end(), "state stopped") != Log.end() && LastState == gesPlaying;
  })) << LogText();
  EXPECT_TRUE(View->OverlayActive()) << LogText();
  EXPECT_TRUE(PumpUntil([&] { return PatternFillsView(); })) << Seen();
}

// Frames of a start that was superseded are not painted between Play and the starting report.
TEST_F(VideoViewDisplay, NoFrameIsPaintedBetweenPlayAndTheStartingReport) {
  View->SetVideoRenderer(gvrCanvas);
  View->Play();
  ASSERT_TRUE(PumpUntil([&] { return Frames > 3; })) << LogText();
  Log.clear();
  View->Stop();
  View->Play();
  usleep(300000);  // frames and reports of the old start pile up meanwhile
  ASSERT_TRUE(PumpUntil([&] {
    const auto starting = std::find(Log.begin(), Log.end(), "state starting");
    return starting != Log.end() && std::find(starting, Log.end(), "frame") != Log.end();
  })) << LogText();
  const auto starting = std::find(Log.begin(), Log.end(), "state starting");
  EXPECT_EQ(std::find(Log.begin(), starting, "frame"), starting) << LogText();
}

TEST_F(VideoViewDisplay, SnapshotGivesABitmapOfTheFrameOrNull) {
  int answers = 0;
  int width = -1, height = -1;
  View->OnSnapshot = [&](void* sender, ui::Bitmap* bitmap) {
    EXPECT_EQ(sender, View->Sender());
    ++answers;
    width = bitmap ? bitmap->Width() : 0;
    height = bitmap ? bitmap->Height() : 0;
  };
  View->TakeSnapshot();
  ASSERT_TRUE(PumpUntil([&] { return answers == 1; }));
  EXPECT_EQ(width, 0) << "no frame yet: null";

  View->Play();
  ASSERT_TRUE(Reached(gesPlaying)) << LogText();
  PumpFor(300);
  View->TakeSnapshot();
  ASSERT_TRUE(PumpUntil([&] { return answers == 2; }));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
}

TEST_F(VideoViewDisplay, DesigningShowsTheNameInGrey) {
  View->SetDesigning(true);
  View->Invalidate();
  View->Play();
  const auto greyText = [&] {
    Grab();
    for (int y = 4; y < 24; ++y)
      for (int x = 4; x < 200; ++x)
        if (Near(At(x, y), ui::colors::Gray, 24)) return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil(greyText));
  // Long enough for a started engine to report and to draw its pattern over the view.
  PumpFor(1500);
  EXPECT_TRUE(greyText()) << LogText();
  EXPECT_TRUE(Near(At(View->ClientWidth() / 2, View->ClientHeight() / 2), ui::colors::Black, 16))
      << Describe(At(View->ClientWidth() / 2, View->ClientHeight() / 2)) << " " << LogText();
  EXPECT_EQ(LogText(), "") << "the engine was started at design time";
  EXPECT_EQ(View->State(), gesStopped);
}

TEST_F(VideoViewDisplay, ChildWindowCalls) {
  if (!Overlay()) GTEST_SKIP() << "no X11 display for the child window";
  const TGstNativeWindow window = CreateNativeWindow(0, 0);
  ASSERT_NE(window, 0u);
  ui::Rect bounds;
  unsigned long parent = 0;
  ASSERT_TRUE(Screen.Geometry(window, bounds, parent));
  EXPECT_EQ(bounds.Width(), 1);
  EXPECT_EQ(bounds.Height(), 1);

  TGstVideoView hidden(nullptr);  // no native window yet
  EXPECT_FALSE(AttachNativeWindow(window, hidden));

  ASSERT_TRUE(AttachNativeWindow(window, *View));
  int x = -1, y = -1;
  ASSERT_TRUE(NativeWindowOffset(*View, x, y));
  ASSERT_TRUE(Screen.Geometry(window, bounds, parent));
  EXPECT_EQ(parent, ControlXWindow(*View));
  EXPECT_EQ(bounds, ui::Rect::FromBounds(x, y, 320, 240));

  View->SetWidth(0);
  ResizeNativeWindow(window, *View);
  ASSERT_TRUE(Screen.Geometry(window, bounds, parent));
  EXPECT_EQ(bounds.Width(), 1);

  DetachNativeWindow(window);
  ASSERT_TRUE(Screen.Geometry(window, bounds, parent));
  EXPECT_NE(parent, ControlXWindow(*View));
  DestroyNativeWindow(window);
  EXPECT_FALSE(Screen.Geometry(window, bounds, parent));
}

// Errors caused on the private connection stay there; errors of other connections reach
// the handler that was installed before.
TEST(VideoViewXErrors, PrivateErrorsNeverReachTheToolkit) {
  if (!NativeWindowAvailable()) GTEST_SKIP() << "no X11 display for the child window";
  const int before = test::CountedErrors();
  DestroyNativeWindow(test::kMissingWindow);
  InvalidateNativeWindow(test::kMissingWindow);
  EXPECT_EQ(test::CountedErrors(), before);
  XScreen other;
  other.FailOnPurpose();
  EXPECT_EQ(test::CountedErrors(), before + 1);
}

// Where the toolkit is not on X11 the view paints frames (the demo program, on a display
// of that kind).
enum class Server { None, Broadway, Weston };

struct FallBackCase {
  const char* Name;
  std::vector<std::string> Arguments;
  std::vector<std::string> Environment;
  bool WithoutDisplay = false;  // DISPLAY unset: nothing but the chosen platform to run on
  Server Display = Server::None;
};

std::vector<FallBackCase> FallBackCases() {
  std::vector<FallBackCase> cases;
  if (WidgetSet == "qt5" || WidgetSet == "qt6")
    cases = {{"offscreen by the environment", {}, {"QT_QPA_PLATFORM=offscreen"}},
             {"offscreen by the command line", {"-platform", "offscreen"}, {}},
             {"offscreen by the command line, no X display", {"-platform", "offscreen"}, {}, true},
             {"minimal by the command line, no X display", {"-platform", "minimal"}, {}, true},
             {"Wayland by the command line, no X display", {"-platform", "wayland"}, {}, true, Server::Weston}};
  if (WidgetSet == "qt6")  // Qt 6 chooses Wayland itself in a Wayland session
    cases.push_back({"a Wayland session, no X display", {}, {"XDG_SESSION_TYPE=wayland"}, true, Server::Weston});
  if (WidgetSet == "gtk3")
    cases = {{"broadway", {}, {"GDK_BACKEND=broadway"}, false, Server::Broadway},
             {"Wayland, no X display", {}, {}, true, Server::Weston}};
  return cases;  // GTK 2 always runs on X11
}

// A display server of the case's own kind, found through the runtime directory `dir`; adds
// what its clients need to `env`.
void StartServer(Server server, const std::string& dir, std::vector<std::string>& env, test::ChildProcess& process) {
  if (server == Server::None) return;
  env.push_back("XDG_RUNTIME_DIR=" + dir);
  if (server == Server::Broadway) {
    if (access("/usr/bin/broadwayd", X_OK) != 0) GTEST_SKIP() << "broadwayd is not installed";
    // The client finds the server by its display number in the runtime directory.
    const std::string number = std::to_string(40 + getpid() % 50);
    env.push_back("BROADWAY_DISPLAY=:" + number);
    process.Start({"broadwayd", "--address", "127.0.0.1", "--port", std::to_string(test::FreePort()), ":" + number},
                  {dir + "/broadwayd.log", "", {"XDG_RUNTIME_DIR=" + dir}});
    ASSERT_TRUE(process.WaitForLog("Listening on", 10000)) << process.LogTail();
    return;
  }
  if (access("/usr/bin/weston", X_OK) != 0) GTEST_SKIP() << "weston is not installed";
  // A compositor without outputs of its own, on the socket that clients try when nothing
  // names another: "wayland-0" in the runtime directory.
  const std::string socket = dir + "/wayland-0";
  if (access(socket.c_str(), F_OK) == 0) return;  // still up from the case before
  process.Start({"weston", "--backend=headless-backend.so", "--socket=wayland-0", "--idle-time=0"},
                {dir + "/weston.log", "", {"XDG_RUNTIME_DIR=" + dir}});
  for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) usleep(20000);
  ASSERT_EQ(access(socket.c_str(), F_OK), 0) << process.LogTail();
}

TEST(VideoViewFallBack, PaintsFramesWithoutX11) {
  const std::vector<FallBackCase> cases = FallBackCases();
  if (cases.empty()) GTEST_SKIP() << "this widget set always runs on X11";
  const test::TempDir temp("flumari-view-fallback");  // the servers' runtime directory and the logs
  const std::string& dir = temp.Path();
  test::ChildProcess weston;  // shared by the cases that need it
  for (const FallBackCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> env = c.Environment;
    test::ChildProcess broadway;
    StartServer(c.Display, dir, env, c.Display == Server::Weston ? weston : broadway);
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    std::vector<std::string> args = {FLUMARI_VIEWDEMO, "--quit-after-frames", "5", "--seconds", "30"};
    args.insert(args.end(), c.Arguments.begin(), c.Arguments.end());
    if (c.WithoutDisplay) args.insert(args.begin(), {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
    const std::string log = dir + "/viewdemo.log";
    std::remove(log.c_str());
    test::ChildProcess demo(args, {log, "", env});
    const auto status = demo.Wait(40000);
    ASSERT_TRUE(status.has_value()) << demo.LogTail();
    EXPECT_TRUE(status->Success()) << status->Describe() << "\n" << demo.LogTail();
    EXPECT_TRUE(demo.WaitForLog("frames=5 overlay=0 sink=appsink", 1000)) << demo.LogTail();
  }
}

// Without any display a program says so and which kind its toolkit needs, and ends.
TEST(VideoViewStart, WithoutADisplayTheProgramSaysWhatItNeeds) {
  const std::string expected =
      "The " + WidgetSet + " user interface cannot start: no display" +
      (WidgetSet == "gtk2" ? " (GTK 2 needs an X11 display, or Xwayland)\n" : "\n");
  const test::TempDir temp("flumari-view-nodisplay");
  test::ChildProcess demo({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "GDK_BACKEND",
                           FLUMARI_VIEWDEMO, "--seconds", "5"},
                          {temp.File("viewdemo.log"), "", {}});
  const auto status = demo.Wait(30000);
  ASSERT_TRUE(status.has_value()) << demo.LogTail();
  EXPECT_EQ(status->code, 1) << status->Describe() << "\n" << demo.LogTail();
  EXPECT_NE(demo.LogTail().find(expected), std::string::npos) << demo.LogTail();
}

// A program closes the private display at shutdown while its view still plays into the
// child window; the sink's next draw must not meet a destroyed window.
TEST(VideoViewShutdown, ClosingTheDisplayWhileTheOverlayPlays) {
  if (!NativeWindowAvailable()) GTEST_SKIP() << "no X11 display for the child window";
  const test::TempDir temp("flumari-view-shutdown");
  test::ChildProcess demo({FLUMARI_VIEWDEMO, "--seconds", "1.5"}, {temp.File("viewdemo.log"), "", {}});
  const auto status = demo.Wait(30000);
  ASSERT_TRUE(status.has_value()) << demo.LogTail();
  EXPECT_TRUE(status->Success()) << status->Describe() << "\n" << demo.LogTail();
  EXPECT_TRUE(demo.WaitForLog("overlay=1 sink=ximagesink", 1000)) << demo.LogTail();
}

// Xlib is loaded by name: a program of the view must not need it, even where its toolkit
// brings it along.
TEST(VideoViewLinkage, TheProgramDoesNotNeedXlib) {
  std::string needed;
  if (FILE* p = popen(("readelf -d '" + std::string(FLUMARI_VIEWDEMO) + "'").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, p))
      if (std::strstr(line, "(NEEDED)")) needed += line;
    pclose(p);
  }
  ASSERT_FALSE(needed.empty()) << "readelf gave nothing";
  EXPECT_EQ(needed.find("libX11"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("libXext"), std::string::npos) << needed;
}

// On a server with MIT-SHM the frames go onto the view's window straight from the buffers the
// converter wrote; without it they are painted through the canvas. The pattern is on the
// screen either way, letterboxed.
TEST(VideoViewSharedMemory, FramesReachTheScreenWithAndWithoutMitShm) {
  struct Case {
    const char* Name;
    std::vector<std::string> ServerOptions;
    const char* Report;
  };
  const Case cases[] = {{"with MIT-SHM", {}, "shm=1"}, {"without MIT-SHM", {"-extension", "MIT-SHM"}, "shm=0"}};
  const test::TempDir temp("flumari-view-shm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const test::PrivateDisplay display(false, 0, c.ServerOptions);
    const std::string log = temp.File(std::string("viewdemo-") + c.Report + ".log");
    // A 320 x 240 pattern in a 480 x 240 view: bars left and right of the picture at (80, 0).
    test::ChildProcess demo = display.Start({FLUMARI_VIEWDEMO, "--canvas", "--size", "320x240", "--fps", "30",
                                             "--view", "480x240", "--seconds", "8"},
                                            log);
    const unsigned long window = display.WaitForWindow("flumari view demo");
    ASSERT_NE(window, 0u) << demo.LogTail();
    const test::WindowPlace place = display.Place(window);
    const test::Rgb white{224, 224, 224}, blue{0, 0, 224}, black{0, 0, 0};
    struct Probe {
      int X, Y;
      test::Rgb Expected;
    };
    const Probe probes[] = {{84, 80, white}, {395, 80, blue}, {79, 80, black}, {400, 80, black}, {4, 200, black},
                            {475, 200, black}};
    test::Screenshot shot;
    const auto shown = [&] {
      shot = display.Shoot();
      for (const Probe& p : probes)
        if (!test::Near(shot.At(place.X + p.X, place.Y + p.Y), p.Expected, 40)) return false;
      return true;
    };
    const uint64_t end = base::TickMs() + 6000;
    bool seen = false;
    while (!(seen = shown()) && base::TickMs() < end) usleep(50000);
    EXPECT_TRUE(seen);
    for (const Probe& p : probes) {
      const test::Rgb at = shot.At(place.X + p.X, place.Y + p.Y);
      EXPECT_TRUE(test::Near(at, p.Expected, 40))
          << "at " << p.X << ", " << p.Y << ": " << int(at.R) << ", " << int(at.G) << ", " << int(at.B);
    }
    const auto status = demo.Wait(30000);
    ASSERT_TRUE(status.has_value()) << demo.LogTail();
    EXPECT_TRUE(status->Success()) << status->Describe() << "\n" << demo.LogTail();
    EXPECT_TRUE(demo.WaitForLog(std::string("overlay=0 sink=appsink ") + c.Report, 1000)) << demo.LogTail();
  }
}

}  // namespace
}  // namespace flumari
