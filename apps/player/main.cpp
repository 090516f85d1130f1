// The player:
//   flumari-player-<widget set> [--mute] [--out DIR] [--log FILE] [--video-track N]
//     [--audio-track N] [--barcodes] [--zxing PATH] [LOCATION]
// LOCATION is a file, a URI or "test" (the built-in test source). The toolkit's own options
// (Qt's -platform, GTK's --display) are understood too.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "apps/player/PlayerForm.h"
#include "ui/Application.h"
#include "view/FlumariNativeWindow.h"

int main(int argc, char** argv) {
  using namespace flumari;
  ui::Application& app = ui::Application::Instance();
  app.SetTitle("flumari player");
  app.SetScaled(true);
  try {
    app.Initialize(argc, argv);  // takes the toolkit's own options out of argv
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  app.CreateForm<TPlayerForm>(arguments);
  app.Run();
  // The private X display goes before the form and its view.
  CloseNativeDisplay();
  app.Finalize();
  return 0;
}
