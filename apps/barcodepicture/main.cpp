// The barcode-picture program:
//   flumari-barcodepicture-<widget set> [--zxing PATH] [--reading locator|zxing|both]
//     [--max-candidates N] [--cross-check on|off] [--formats "EAN-13,QR Code"]
//     [--save RESULT.png] [PICTURE]
// The toolkit's own options (Qt's -platform, GTK's --display) are understood too.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "apps/barcodepicture/BarcodePictureForm.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
  using namespace flumari;
  ui::Application& app = ui::Application::Instance();
  app.SetTitle("flumari_barcodepicture");
  app.SetScaled(true);
  try {
    app.Initialize(argc, argv);  // takes the toolkit's own options out of argv
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto* form = app.CreateForm<TBarcodePictureForm>(arguments);
  app.Run();
  const bool saveFailed = form->SaveFailed();
  app.Finalize();
  return saveFailed ? 1 : 0;
}
