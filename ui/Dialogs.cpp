#include "ui/Dialogs.h"

#include "ui/Application.h"

namespace flumari::ui {

bool OpenDialog::Execute() {
  std::string chosen;
  if (!Application::Instance().Backend().RunOpenDialog(Options, chosen)) return false;
  Options.FileName = chosen;
  return true;
}

}  // namespace flumari::ui
