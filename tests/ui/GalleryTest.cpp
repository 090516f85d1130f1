// The gallery form on a real display, for the backend this program is linked with: the
// native widgets sit where the layout put them, user input through the X server reaches
// the events, calls from other threads arrive through the toolkit's main loop, and what the
// canvas paints is on the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GalleryForm.h"
#include "XChildWindow.h"
#include "base/ThreadQueue.h"
#include "base/Tick.h"
#include "tests/fixtures/FixtureSupport.h"

namespace flumari::ui {

namespace testing {
// Per backend: the X window id of the control's client area, made native; 0 when it has none.
unsigned long MakeNativeWindow(Control& control);
// Per backend: cancels every modal dialog that is open, as its Cancel button would; the count.
int CancelModalDialogs();
}  // namespace testing

void PrintTo(const Rect& r, std::ostream* out) {
  *out << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}
void PrintTo(const Color& c, std::ostream* out) {
  *out << "rgb(" << int(c.Red) << ", " << int(c.Green) << ", " << int(c.Blue) << ")";
}

namespace {

using flumari::test::ShellOutput;

using testing::GalleryForm;

// Handles the toolkit's events (and with them the thread queue's wake-ups) until `done`;
// the limit only keeps a broken build from hanging.
template <class Pred>
bool PumpUntil(Pred done, int limitMs = 5000) {
  Backend& backend = Application::Instance().Backend();
  const uint64_t end = base::TickMs() + uint64_t(limitMs);
  while (!done()) {
    if (base::TickMs() > end) return false;
    backend.ProcessEvents();
    usleep(2000);
  }
  return true;
}

void Settle() {
  Backend& backend = Application::Instance().Backend();
  for (int i = 0; i < 20; ++i) {
    backend.ProcessEvents();
    usleep(5000);
  }
}

bool NearWithin(Color a, Color b, int tolerance) {
  return std::abs(a.Red - b.Red) <= tolerance && std::abs(a.Green - b.Green) <= tolerance &&
         std::abs(a.Blue - b.Blue) <= tolerance;
}
bool Near(Color a, Color b) { return NearWithin(a, b, 12); }

class Gallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus under Xvfb
    static char name[] = "flumari_tests_ui_gallery";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    Application::Instance().Initialize(argc, argv);
  }

  void SetUp() override {
    Form = Application::Instance().CreateForm<GalleryForm>();
    Form->Canvas->OnPaint = [this](base::Component&) { PaintCanvas(); };
    Bitmap picture(40, 20, PixelFormat::Bits24);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) picture.SetPixel(x, y, colors::Red);
    Form->Picture->SetPicture(picture);
    Form->ShowForm();
    ASSERT_TRUE(PumpUntil([this] { return Paints > 0; })) << "the canvas was never painted";
    // The window's real place on the screen.
    const std::string id = ShellOutput("xdotool search --sync --onlyvisible --name '^flumari ui gallery$' | head -1");
    WindowId = std::stoul(id.empty() ? "0" : id);
    ASSERT_NE(WindowId, 0u);
    const std::string geometry = ShellOutput("xdotool getwindowgeometry --shell " + std::to_string(WindowId));
    int x = -1, y = -1;
    for (size_t p = 0; p < geometry.size();) {
      const size_t end = geometry.find('\n', p);
      const std::string line = geometry.substr(p, end - p);
      if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
      if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
      if (end == std::string::npos) break;
      p = end + 1;
    }
    Origin = {x, y};
    Settle();
  }

  void TearDown() override {
    delete Form;
    Settle();
  }

  void PaintCanvas() {
    ++Paints;
    Canvas& c = Form->Canvas->Canvas();
    c.Brush().Colour = testing::CanvasMark;
    c.FillRect({10, 10, 60, 60});
    // A 2 x 1 bitmap from raw rows, stretched: blue left, white right.
    const uint8_t rows[] = {255, 0, 0, 0, 255, 255, 255, 0};
    Bitmap b;
    b.LoadFromRows(2, 1, PixelFormat::Bits32, rows, 8);
    c.StretchDraw({100, 10, 180, 50}, b);
    c.Pen().Colour = colors::Black;
    c.Pen().Width = 3;
    c.Brush().Style = BrushStyle::Clear;
    c.Polygon({{200, 10}, {290, 10}, {290, 60}, {200, 60}});
    c.Font().Height = 24;
    c.Font().Bold = true;
    c.TextOut(10, 100, "Ag");
  }

  // A point of a control's client area on the screen.
  Point OnScreen(const Control& c, int x, int y) const {
    const Point p = c.ClientToAncestor({x, y});
    return {Origin.X + p.X, Origin.Y + p.Y};
  }
  Point Centre(const Control& c) const { return OnScreen(c, c.Width() / 2, c.Height() / 2); }

  // A pointer that is already there makes a synchronous move wait for nothing: go away first.
  static std::string MoveTo(Point p) {
    return "xdotool mousemove 0 0 mousemove --sync " + std::to_string(p.X) + " " + std::to_string(p.Y);
  }
  void Click(Point p, int button = 1) {
    Form->SetFocus();
    Settle();
    ShellOutput(MoveTo(p) + " click " + std::to_string(button));
  }

  Bitmap Screenshot() {
    Form->SetFocus();  // raised above whatever else is on the display
    Settle();
    const std::string file = ::testing::TempDir() + "flumari_ui_gallery_" + std::to_string(getpid()) + ".png";
    ShellOutput("import -window root " + file + " 2>/dev/null");
    Bitmap shot;
    shot.LoadFromFile(file);
    std::remove(file.c_str());
    return shot;
  }

  Color At(const Bitmap& shot, const Control& c, int x, int y) const {
    const Point p = OnScreen(c, x, y);
    return shot.Pixel(p.X, p.Y);
  }

  GalleryForm* Form = nullptr;
  int Paints = 0;
  unsigned long WindowId = 0;
  Point Origin;
};

TEST_F(Gallery, ControlsSitWhereTheLayoutPutThem) {
  for (const auto& e : testing::ExpectedLayout())
    EXPECT_EQ((Form->*e.Member)->BoundsRect(), e.At96) << e.Name;
  EXPECT_EQ(Origin, (Point{40, 30}));

  const Bitmap shot = Screenshot();
  // Free places of the painted panels, the picture, and the canvas's own drawing.
  EXPECT_PRED2(Near, At(shot, *Form->ToolPanel, 480, 37), testing::ToolColour);
  EXPECT_PRED2(Near, At(shot, *Form->BottomPanel, 395, 45), testing::BottomColour);
  EXPECT_PRED2(Near, At(shot, *Form->Picture, 30, 25), colors::Red);
  EXPECT_PRED2(Near, At(shot, *Form->Picture, 30, 5), testing::BottomColour);  // proportional: bars
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 5, 5), testing::CanvasColour);
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 35, 35), testing::CanvasMark);
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 110, 30), colors::Blue);
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 170, 30), colors::White);
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 201, 35), colors::Black);   // pen 3 pixels wide
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 245, 35), testing::CanvasColour);
  int dark = 0;  // the bold text
  for (int y = 100; y < 130; ++y)
    for (int x = 10; x < 50; ++x) dark += NearWithin(At(shot, *Form->Canvas, x, y), colors::Black, 60);
  EXPECT_GT(dark, 40);
  // The edge of the canvas: its border spacing shows the form's background.
  EXPECT_FALSE(Near(At(shot, *Form->Canvas, -2, 50), testing::CanvasColour));
}

TEST_F(Gallery, ScaledTo144PixelsPerInchOnScreen) {
  Form->ScaleBy(144, 96);
  EXPECT_TRUE(PumpUntil([&] { return ShellOutput("xdotool getwindowgeometry " + std::to_string(WindowId)).find("960x720") != std::string::npos; }));
  Origin = {Form->Left(), Form->Top()};  // no window manager: the window is where it was put
  for (const auto& e : testing::ExpectedLayout())
    EXPECT_EQ((Form->*e.Member)->BoundsRect(), e.At144) << e.Name;
  const Bitmap shot = Screenshot();
  EXPECT_PRED2(Near, At(shot, *Form->ToolPanel, 720, 56), testing::ToolColour);
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 3, 3), testing::CanvasColour);
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 35, 35), testing::CanvasMark);
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, Form->Canvas->Width() - 3, Form->Canvas->Height() - 3), testing::CanvasColour);
}

TEST_F(Gallery, AMovedControlLeavesNoStalePixels) {
  // The mover is a custom-drawn control with a native X window of its own inside another,
  // as the video view has one.
  ASSERT_NE(testing::MakeNativeWindow(*Form->Mover), 0u);
  ASSERT_NE(testing::MakeNativeWindow(*Form->Canvas), 0u);
  Settle();
  Form->Mover->SetBounds(200, 200, 60, 40);
  Bitmap shot = Screenshot();
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 50, 220), testing::CanvasColour);
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 230, 220), testing::MoverColour);
  // The canvas itself moves when the splitter gives the memo more room.
  Form->LogSplitter->MoveBy(60);
  shot = Screenshot();
  EXPECT_PRED2(Near, At(shot, *Form->LogSplitter, -6, 150), testing::CanvasColour);
  EXPECT_PRED2(Near, At(shot, *Form->Log, 20, 150), colors::White);  // where the canvas was
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 230, 220), testing::MoverColour);

  // A foreign X child window, moved by its own connection as the video's window is.
  const unsigned long parent = testing::MakeNativeWindow(*Form->Canvas);
  testing::XChildWindow child(parent, {20, 20, 120, 80}, colors::Blue);
  ASSERT_TRUE(child.Valid());
  shot = Screenshot();
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 100, 70), colors::Blue);
  child.Move({150, 20, 250, 80});
  shot = Screenshot();
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 40, 50), testing::CanvasMark);  // painted again
  EXPECT_PRED2(Near, At(shot, *Form->Canvas, 200, 50), colors::Blue);
}

// Frames painted one after another, as the video view paints them: each reaches the
// screen, whatever its size, drawn as it is or stretched.
TEST_F(Gallery, EveryPaintedFrameReachesTheScreen) {
  // Owned by the handler: the form may still paint while it is freed after the test.
  struct Frame {
    Bitmap Picture;
    bool Stretch = false;
  };
  const auto frame = std::make_shared<Frame>();
  Form->Canvas->OnPaint = [this, frame](base::Component&) {
    ++Paints;
    if (frame->Stretch)
      Form->Canvas->Canvas().StretchDraw({0, 0, 200, 100}, frame->Picture);
    else
      Form->Canvas->Canvas().Draw(0, 0, frame->Picture);
  };
  struct Case {
    int Width, Height;
    bool Stretch;
    Color Left, Right;
  };
  const Case cases[] = {
      {200, 100, false, colors::Blue, colors::White},
      {200, 100, false, colors::Red, colors::Black},  // the same size again, new pixels
      {100, 50, true, colors::White, colors::Blue},
      {200, 100, false, colors::Black, colors::Red},
  };
  for (const Case& c : cases) {
    frame->Picture.SetSize(c.Width, c.Height);
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) frame->Picture.SetPixel(x, y, x < c.Width / 2 ? c.Left : c.Right);
    frame->Stretch = c.Stretch;
    const int before = Paints;
    Form->Canvas->Repaint();
    EXPECT_GT(Paints, before) << c.Width << "x" << c.Height;
    const Bitmap shot = Screenshot();
    EXPECT_PRED2(Near, At(shot, *Form->Canvas, 50, 50), c.Left) << c.Width << "x" << c.Height;
    EXPECT_PRED2(Near, At(shot, *Form->Canvas, 150, 50), c.Right) << c.Width << "x" << c.Height;
  }
}

TEST_F(Gallery, PointerAndKeysReachTheEvents) {
  std::vector<std::string> events;
  auto record = [&](const std::string& what) { return [&events, what](base::Component&) { events.push_back(what); }; };
  Form->PressButton->OnClick = record("press");
  Form->OpenButton->OnClick = record("open");
  Form->Check->OnChange = record("check");
  Form->List->OnSelectionChange = record("list");
  Form->Radio->OnClick = record("radio");
  Point down{-1, -1};
  Form->Canvas->OnMouseDown = [&](base::Component&, MouseButton b, ShiftState, int x, int y) {
    if (b == MouseButton::Left) down = {x, y};
  };
  Form->Canvas->OnClick = record("canvas click");
  Form->Canvas->OnDblClick = record("canvas double click");
  std::string typed;
  Form->LocationEdit->OnChange = [&](base::Component&) { typed = Form->LocationEdit->Text(); };

  struct Step {
    std::string Expect;
    std::function<void()> Act;
  };
  const std::vector<Step> steps = {
      {"press", [&] { Click(Centre(*Form->PressButton)); }},
      {"check", [&] { Click(Centre(*Form->Check)); }},
      {"list", [&] { Click(OnScreen(*Form->List, 40, 10)); }},
      {"radio", [&] { Click(OnScreen(*Form->Radio, 30, 35)); }},
      {"canvas click", [&] { Click(OnScreen(*Form->Canvas, 150, 120)); }},
      {"canvas double click", [&] {
         const Point p = OnScreen(*Form->Canvas, 150, 120);
         ShellOutput(MoveTo(p) + " click --repeat 2 --delay 40 1");
       }},
  };
  for (const Step& step : steps) {
    events.clear();
    step.Act();
    EXPECT_TRUE(PumpUntil([&] { return std::find(events.begin(), events.end(), step.Expect) != events.end(); }))
        << "no " << step.Expect;
  }
  EXPECT_TRUE(Form->Check->Checked());
  EXPECT_EQ(Form->List->ItemIndex(), 0);
  EXPECT_EQ(Form->Radio->ItemIndex(), 0);
  EXPECT_EQ(down, (Point{150, 120}));

  // Keys: typed text reaches the edit, Return presses the default button.
  Click(Centre(*Form->LocationEdit));
  ShellOutput("xdotool type --delay 20 'abc'");
  EXPECT_TRUE(PumpUntil([&] { return typed == "abc"; })) << "typed: " << typed;
  events.clear();
  ShellOutput("xdotool key Return");
  EXPECT_TRUE(PumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"open"});
}

TEST_F(Gallery, CallsFromOtherThreadsArriveInOrderThroughTheMainLoop) {
  constexpr int Threads = 4, Calls = 500;
  std::vector<std::vector<int>> received(Threads);
  std::atomic<int> offThread{0};
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<std::thread> senders;
  for (int t = 0; t < Threads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < Calls; ++i)
        base::ThreadQueue::Instance().Queue(&received[size_t(t)], nullptr, [&, t, i] {
          if (std::this_thread::get_id() != ui) ++offThread;
          received[size_t(t)].push_back(i);
        });
    });
  for (std::thread& s : senders) s.join();
  // Only the toolkit's loop runs here: the calls come through its watch of the wake-up descriptor.
  EXPECT_TRUE(PumpUntil([&] {
    size_t n = 0;
    for (auto& r : received) n += r.size();
    return n == size_t(Threads * Calls);
  }));
  EXPECT_EQ(offThread.load(), 0);
  for (int t = 0; t < Threads; ++t) {
    ASSERT_EQ(received[size_t(t)].size(), size_t(Calls));
    for (int i = 0; i < Calls; ++i) ASSERT_EQ(received[size_t(t)][size_t(i)], i) << "thread " << t;
  }

  // The application's asynchronous calls, with removal by object.
  std::vector<int> order;
  int keep = 0, drop = 0;
  Application::Instance().QueueAsyncCall(&keep, [&] { order.push_back(1); });
  Application::Instance().QueueAsyncCall(&drop, [&] { order.push_back(99); });
  Application::Instance().QueueAsyncCall(&keep, [&] { order.push_back(2); });
  Application::Instance().RemoveAsyncCalls(&drop);
  EXPECT_TRUE(PumpUntil([&] { return order.size() == 2; }));
  Settle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(Gallery, CloseQueryCanRefuseTheWindowManagersClose) {
  int queries = 0, closes = 0;
  Form->OnCloseQuery = [&](base::Component&, bool& canClose) { canClose = ++queries > 1; };
  Form->OnClose = [&](base::Component&) { ++closes; };
  testing::SendCloseRequest(WindowId);
  EXPECT_TRUE(PumpUntil([&] { return queries == 1; }));
  Settle();
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(closes, 0);
  testing::SendCloseRequest(WindowId);
  EXPECT_TRUE(PumpUntil([&] { return closes == 1; }));
  EXPECT_FALSE(Form->Visible());
  EXPECT_TRUE(Form->Closed());
  EXPECT_TRUE(Application::Instance().Terminated());  // it is the main form
}

TEST_F(Gallery, FullScreenAndBackRelayoutTheForm) {
  const Size screen = Application::Instance().ScreenSize();
  Form->SetWindowState(WindowState::FullScreen);
  EXPECT_TRUE(PumpUntil([&] { return Form->Width() == screen.Width && Form->Height() == screen.Height; }))
      << Form->Width() << "x" << Form->Height();
  EXPECT_EQ(Form->Status->BoundsRect(), (Rect{0, screen.Height - 23, screen.Width, screen.Height}));
  // What the screen shows: each panel reaches the screen's edges, the canvas fills the new
  // middle, nothing of the window's earlier size is left.
  const Bitmap shot = Screenshot();
  const int w = screen.Width, h = screen.Height;
  EXPECT_PRED2(Near, shot.Pixel(w - 100, 37), testing::ToolColour);
  EXPECT_PRED2(Near, shot.Pixel(w / 2, h - 23 - 5), testing::BottomColour);
  EXPECT_PRED2(Near, shot.Pixel(w - 20, h / 2), colors::White);  // the memo on the right
  EXPECT_PRED2(Near, shot.Pixel(w - 200, h - 100), testing::CanvasColour);
  EXPECT_PRED2(Near, shot.Pixel(700, 500), testing::CanvasColour);
  Form->SetWindowState(WindowState::Normal);
  EXPECT_TRUE(PumpUntil([&] { return Form->Width() == 640 && Form->Height() == 480; }))
      << Form->Width() << "x" << Form->Height();
  EXPECT_EQ(Form->Status->BoundsRect(), (Rect{0, 457, 640, 480}));
}

// Resized from outside (xdotool), twice: each time the screen shows the layout of the size
// the window has now, with no pixels of the one before.
TEST_F(Gallery, ResizedFromOutsideShowsTheNewLayout) {
  for (const Size size : {Size{800, 560}, Size{700, 520}}) {
    ShellOutput("xdotool windowsize " + std::to_string(WindowId) + " " + std::to_string(size.Width) + " " +
          std::to_string(size.Height));
    EXPECT_TRUE(PumpUntil([&] { return Form->Width() == size.Width && Form->Height() == size.Height; }))
        << Form->Width() << "x" << Form->Height();
    const Bitmap shot = Screenshot();
    const int x = Origin.X, y = Origin.Y, w = size.Width, h = size.Height;
    EXPECT_PRED2(Near, shot.Pixel(x + w - 100, y + 37), testing::ToolColour) << w << "x" << h;
    EXPECT_PRED2(Near, shot.Pixel(x + w / 2, y + h - 23 - 5), testing::BottomColour) << w << "x" << h;
    EXPECT_PRED2(Near, shot.Pixel(x + w - 20, y + h / 2), colors::White) << w << "x" << h;
    EXPECT_PRED2(Near, shot.Pixel(x + w - 200, y + h - 100), testing::CanvasColour) << w << "x" << h;
  }
}

TEST_F(Gallery, OpenDialogReturnsTheChosenFile) {
  const std::string file = ::testing::TempDir() + "flumari_ui_dialog_" + std::to_string(getpid()) + ".png";
  Bitmap(4, 4).SaveToPng(file);
  OpenDialog dialog(Form);
  dialog.SetTitle("flumari test dialog");
  dialog.SetFilter("Pictures|*.png;*.jpg|All files|*");
  dialog.SetInitialDir(::testing::TempDir());
  struct Run {
    std::string Keys;
    bool Chosen;
  };
  for (const Run& run : {Run{"Escape", false}, Run{"", true}}) {
    int answers = 0;
    bool chosen = !run.Chosen;
    // The dialog is modal: it runs in the event loop while another thread drives it.
    Application::Instance().QueueAsyncCall(this, [&] {
      chosen = dialog.Execute();
      ++answers;
    });
    std::thread driver([&] {
      std::string id = ShellOutput("timeout 20 xdotool search --sync --onlyvisible --name '^flumari test dialog$' | head -1");
      while (!id.empty() && id.back() == '\n') id.pop_back();
      // Without a window manager the keyboard follows the pointer.
      ShellOutput("xdotool windowfocus --sync " + id + " mousemove --window " + id + " 60 60 sleep 0.3");
      if (run.Chosen)
        ShellOutput("xdotool type --delay 10 '" + file + "'; sleep 0.3; xdotool key Return");
      else
        ShellOutput("xdotool key " + run.Keys);
    });
    // A modal dialog runs its own loop inside the pump, where PumpUntil's limit is never looked
    // at: a timer that runs in that loop too cancels the dialog when the time is up.
    bool timedOut = false;
    Timer guard(nullptr);
    guard.SetInterval(15000);
    guard.OnTimer = [&](base::Component&) {
      guard.SetEnabled(false);
      timedOut = testing::CancelModalDialogs() > 0;
    };
    EXPECT_TRUE(PumpUntil([&] { return answers == 1; }, 20000)) << "the dialog did not close";
    EXPECT_FALSE(timedOut) << "the dialog missed the keys \"" << (run.Chosen ? file : run.Keys)
                           << "\" and was cancelled after 15 s";
    guard.SetEnabled(false);
    driver.join();
    EXPECT_EQ(chosen, run.Chosen);
  }
  EXPECT_EQ(dialog.FileName(), file);
  std::remove(file.c_str());
}

TEST_F(Gallery, TimersTickAndStop) {
  Timer timer(nullptr);
  int ticks = 0;
  timer.SetInterval(10);
  timer.OnTimer = [&](base::Component&) {
    if (++ticks == 3) timer.SetEnabled(false);  // stopping from its own tick
  };
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
  Settle();
  EXPECT_EQ(ticks, 3);
}

TEST_F(Gallery, ExceptionsOfHandlersReachTheHook) {
  std::string caught;
  Application::Instance().OnException = [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      caught = x.what();
    }
  };
  Form->PressButton->OnClick = [](base::Component&) { throw EUiError("handler failed"); };
  Click(Centre(*Form->PressButton));
  EXPECT_TRUE(PumpUntil([&] { return !caught.empty(); }));
  EXPECT_EQ(caught, "handler failed");
  Application::Instance().OnException = nullptr;
}

TEST(OffscreenCanvas, DrawsIntoABitmap) {
  if (!Application::Instance().Initialized()) {
    static char name[] = "flumari_tests_ui_gallery";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    Application::Instance().Initialize(argc, argv);
  }
  Bitmap bmp(200, 100, PixelFormat::Bits24);
  Canvas& c = bmp.Canvas();
  c.Brush().Colour = colors::White;
  c.FillRect({0, 0, 200, 100});
  c.Pen().Colour = colors::Green;
  c.Pen().Width = 4;
  c.Brush().Style = BrushStyle::Clear;
  c.Polygon({{10, 10}, {90, 10}, {90, 90}, {10, 90}});
  c.Font().Height = 20;
  const Size normal = c.TextExtent("Barcode");
  c.Font().Bold = true;
  const Size bold = c.TextExtent("Barcode");
  c.Font().Italic = true;
  c.TextOut(100, 40, "Ag");
  EXPECT_GT(normal.Width, 0);
  EXPECT_GE(bold.Width, normal.Width);
  EXPECT_GE(normal.Height, 20);
  EXPECT_EQ(bmp.Pixel(10, 50), colors::Green);
  EXPECT_EQ(bmp.Pixel(50, 50), colors::White);
  int dark = 0;
  for (int y = 40; y < 70; ++y)
    for (int x = 100; x < 140; ++x) dark += bmp.Pixel(x, y).Red < 100;
  EXPECT_GT(dark, 20);
}

}  // namespace
}  // namespace flumari::ui
