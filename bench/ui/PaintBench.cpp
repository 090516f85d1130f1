// Paints a 1920 x 1080 BGRx frame into a 1280 x 720 custom-drawn control, stretched with the
// fast filter, and a 1280 x 720 frame drawn as it is, the way the video view paints frames,
// through the backend this program is linked with; sets it against a plain memcpy of the frame. Run it on a display
// (xvfb-run -a -s "-screen 0 1920x1080x24"). The CPU figures are this process's only: the X
// server's share of the work is not in them.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Tick.h"
#include "bench/BenchStats.h"
#include "ui/Ui.h"

using namespace flumari;
using namespace flumari::ui;

namespace {

constexpr int FrameWidth = 1920, FrameHeight = 1080;
constexpr int ViewWidth = 1280, ViewHeight = 720;
constexpr int Rounds = 5;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallSeconds() { return double(base::MonotonicNs()) * 1e-9; }

struct Figures {
  double Wall;
  double Cpu;
};

void Print(const char* what, const Figures& f, int frames) {
  std::printf("%-36s %9.1f frames/s %8.3f ms CPU/frame\n", what, frames / f.Wall, 1000.0 * f.Cpu / frames);
}

// A moving test picture, so that every frame differs.
void FillFrame(std::vector<uint8_t>& frame, int n) {
  for (int y = 0; y < FrameHeight; ++y) {
    uint8_t* row = frame.data() + size_t(y) * FrameWidth * 4;
    for (int x = 0; x < FrameWidth; ++x) {
      row[x * 4] = uint8_t(x + n);
      row[x * 4 + 1] = uint8_t(y + n);
      row[x * 4 + 2] = uint8_t((x ^ y) + n);
      row[x * 4 + 3] = 0;
    }
  }
}

class BenchForm : public Form {
 public:
  explicit BenchForm(base::Component* owner) : Form(owner) {
    SetCaption("flumari paint benchmark");
    SetBounds(0, 0, ViewWidth, ViewHeight);
    View = new CustomControl(this);
    View->SetParent(this);
    View->SetAlign(ui::Align::Client);
    View->SetControlStyle(View->ControlStyle() | StyleOpaque);
    View->OnPaint = [this](base::Component&) {
      if (Frame.Width() == View->ClientWidth() && Frame.Height() == View->ClientHeight())
        View->Canvas().Draw(0, 0, Frame);
      else
        View->Canvas().StretchDraw(View->ClientRect(), Frame);
      ++Painted;
    };
  }
  CustomControl* View;
  Bitmap Frame;
  int Painted = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Application& app = Application::Instance();
  app.SetScaled(false);  // exactly 1280 x 720 whatever the screen's density
  try {
    app.Initialize(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  std::vector<std::vector<uint8_t>> sources(4, std::vector<uint8_t>(size_t(FrameWidth) * FrameHeight * 4));
  for (size_t i = 0; i < sources.size(); ++i) FillFrame(sources[i], int(i) * 40);
  auto source = [&](int i) { return sources[size_t(i) % sources.size()].data(); };
  auto measure = [&](auto&& step) {
    const double wall = WallSeconds(), cpu = CpuSeconds();
    for (int i = 0; i < frames; ++i) step(i);
    return Figures{WallSeconds() - wall, CpuSeconds() - cpu};
  };

  // The reference: one memcpy of a frame.
  std::vector<uint8_t> copy(sources[0].size());
  const Figures memcpyFigures = measure([&](int i) { std::memcpy(copy.data(), source(i), copy.size()); });

  // Off screen: the frame's rows into a bitmap, stretched into a bitmap of the view's size.
  Bitmap frame, target(ViewWidth, ViewHeight);
  const Figures offscreen = measure([&](int i) {
    frame.LoadFromRows(FrameWidth, FrameHeight, PixelFormat::Bits32, source(i), FrameWidth * 4);
    target.Canvas().StretchDraw({0, 0, ViewWidth, ViewHeight}, frame);
  });

  // On screen: the same into the control; each frame is painted before the next is taken.
  BenchForm* form = app.CreateForm<BenchForm>();
  form->ShowForm();
  Backend& backend = app.Backend();
  while (form->Painted == 0) backend.ProcessEvents();
  if (form->View->Width() != ViewWidth || form->View->Height() != ViewHeight) {
    std::fprintf(stderr, "the view is %dx%d, not %dx%d\n", form->View->Width(), form->View->Height(),
                 ViewWidth, ViewHeight);
    return 1;
  }
  auto paintFrame = [&](int i, bool now, int width = FrameWidth, int height = FrameHeight) {
    form->Frame.LoadFromRows(width, height, PixelFormat::Bits32, source(i), FrameWidth * 4);
    const int before = form->Painted;
    if (now)
      form->View->Repaint();
    else
      form->View->Invalidate();
    while (form->Painted == before) backend.ProcessEvents();
    backend.ProcessEvents();
  };
  // The ratio of the control to a plain copy: rounds of each interleaved, the order alternating.
  flumari::bench::Series ratios;
  Figures repainted{0, 0};
  for (int round = 0; round < Rounds; ++round) {
    Figures copied{0, 0}, painted{0, 0};
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0))
        copied = measure([&](int i) { std::memcpy(copy.data(), source(i), copy.size()); });
      else
        painted = measure([&](int i) { paintFrame(i, true); });
    }
    if (copied.Cpu > 0) ratios.Add(painted.Cpu / copied.Cpu);
    repainted.Wall += painted.Wall / Rounds;
    repainted.Cpu += painted.Cpu / Rounds;
  }
  const Figures invalidated = measure([&](int i) { paintFrame(i, false); });
  // A frame of the view's size: no scaling, only the way to the screen.
  const Figures unscaled = measure([&](int i) { paintFrame(i, true, ViewWidth, ViewHeight); });

  std::printf("backend %s, %d frames of %dx%d BGRx stretched into %dx%d\n", backend.Name().c_str(),
              frames, FrameWidth, FrameHeight, ViewWidth, ViewHeight);
  Print("memcpy of the frame", memcpyFigures, frames);
  Print("rows + stretch into a bitmap", offscreen, frames);
  Print("rows + stretch into the control, now", repainted, frames);
  Print("the same at the toolkit's own pace", invalidated, frames);
  Print("1280x720 rows into the control, now", unscaled, frames);
  std::printf("control / memcpy, CPU per frame, median (min .. max) of %d interleaved rounds: %s\n", Rounds,
              flumari::bench::MedianSpread(ratios, "%.1f").c_str());
  app.Finalize();
  return 0;
}
