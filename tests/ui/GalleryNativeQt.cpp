// Qt: a control has no X window of its own; asking for its window id makes it a native
// child window, which is what the stale-pixel check needs.
#include "ui/Control.h"
#include "ui/qt/QtNative.h"

namespace flumari::ui::testing {

unsigned long MakeNativeWindow(Control& control) {
  QWidget* widget = qt::ClientWidget(control);
  return widget != nullptr ? static_cast<unsigned long>(widget->winId()) : 0;
}

}  // namespace flumari::ui::testing
