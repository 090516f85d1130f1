// A form with one video view that plays the built-in test source (or a test pattern of a
// given size), for trying the view on a widget set and for the view's tests and benchmark.
//
//   --canvas               paint frames instead of using the native child window
//   --size WxH --fps N     a live test pattern of that size and rate instead of the test source
//   --pattern NAME         the pattern of that test source (videotestsrc names; default smpte)
//   --view WxH             the client size of the form (default 640x360)
//   --inset N              the view N pixels in from each edge of the form (default 0: it
//                          fills the form), where a misplaced picture shows
//   --quit-after-frames N  quit after N painted frames
//   --seconds S            quit after S seconds
// The toolkit's own options (Qt's -platform, GTK's --display) are understood too.
// On quitting it prints one line: frames=N overlay=0|1 sink=NAME shm=0|1 (the last frame was
// put onto the window from X shared memory).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/Application.h"
#include "ui/Form.h"
#include "ui/Timer.h"
#include "view/FlumariNativeWindow.h"
#include "view/FlumariVideoView.h"

namespace {

using namespace flumari;

struct DemoOptions {
  bool Canvas = false;
  int Width = 0;
  int Height = 0;
  int Fps = 30;
  std::string Pattern = "smpte";
  int ViewWidth = 640;
  int ViewHeight = 360;
  int Inset = 0;
  int QuitAfterFrames = 0;
  double Seconds = 0;
};

class ViewDemoForm : public ui::Form {
 public:
  ViewDemoForm(base::Component* owner, const DemoOptions& options) : ui::Form(owner), Options(options) {
    SetCaption("flumari view demo");
    SetBounds(0, 0, options.ViewWidth, options.ViewHeight);
    View = new TGstVideoView(this);
    View->SetName("VideoView");
    View->SetParent(this);
    View->SetAlign(ui::Align::Client);
    ui::BorderSpacing inset;
    inset.Around = options.Inset;
    View->SetBorderSpacing(inset);
    if (options.Canvas) View->SetVideoRenderer(gvrCanvas);
    if (options.Width > 0 && options.Height > 0) {
      View->Source().SetKind(gskDescription);
      View->Source().SetDescription("videotestsrc is-live=true pattern=" + options.Pattern +
                                    " ! capsfilter caps=video/x-raw,width=" + std::to_string(options.Width) +
                                    ",height=" + std::to_string(options.Height) +
                                    ",framerate=" + std::to_string(options.Fps) + "/1");
    } else {
      View->Source().SetKind(gskTest);
    }
    View->OnVideoFrame = [this](void*) {
      ++Frames;
      if (Options.QuitAfterFrames > 0 && Frames >= Options.QuitAfterFrames) Quit();
    };
    View->OnError = [](void*, const TGstEngineMessage& message) {
      std::fprintf(stderr, "error: %s\n", message.Text.c_str());
    };
    View->OnWarning = [](void*, const TGstEngineMessage& message) {
      std::fprintf(stderr, "warning: %s\n", message.Text.c_str());
    };
    if (options.Seconds > 0) {
      auto* timer = new ui::Timer(this);
      timer->SetInterval(uint32_t(options.Seconds * 1000));
      timer->OnTimer = [this](base::Component&) { Quit(); };
    }
    OnShow = [this](base::Component&) { View->Play(); };
  }

  void Quit() {
    if (Reported) return;
    Reported = true;
    std::printf("frames=%d overlay=%d sink=%s shm=%d\n", Frames, View->OverlayActive() ? 1 : 0,
                View->VideoSinkName().c_str(), View->PaintsFromSharedMemory() ? 1 : 0);
    std::fflush(stdout);
    ui::Application::Instance().Terminate();
  }

 private:
  DemoOptions Options;
  TGstVideoView* View = nullptr;
  int Frames = 0;
  bool Reported = false;
};

bool ParseOptions(int argc, char** argv, DemoOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--canvas") {
      options.Canvas = true;
    } else if (arg == "--size" && value && std::sscanf(value, "%dx%d", &options.Width, &options.Height) == 2) {
      ++i;
    } else if (arg == "--view" && value &&
               std::sscanf(value, "%dx%d", &options.ViewWidth, &options.ViewHeight) == 2) {
      ++i;
    } else if (arg == "--inset" && value) {
      options.Inset = std::max(std::atoi(argv[++i]), 0);
    } else if (arg == "--fps" && value) {
      options.Fps = std::atoi(argv[++i]);
    } else if (arg == "--pattern" && value) {
      options.Pattern = argv[++i];
    } else if (arg == "--quit-after-frames" && value) {
      options.QuitAfterFrames = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && value) {
      options.Seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "Unknown or incomplete option: %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ui::Application& app = ui::Application::Instance();
  try {
    app.Initialize(argc, argv);  // takes the toolkit's own options out of argv
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  DemoOptions options;
  if (!ParseOptions(argc, argv, options)) return 2;
  app.SetTitle("flumari view demo");
  app.CreateForm<ViewDemoForm>(options);
  app.Run();
  // The private X display goes before the forms and their views.
  CloseNativeDisplay();
  app.Finalize();
  return 0;
}
