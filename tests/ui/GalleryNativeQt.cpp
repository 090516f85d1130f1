// Qt: a control has no X window of its own; asking for its window id makes it a native
// child window, which is what the stale-pixel check needs. Also cancels the modal dialogs a
// test left open.
#include <QApplication>
#include <QDialog>

#include "ui/Control.h"
#include "ui/qt/QtNative.h"

namespace flumari::ui::testing {

unsigned long MakeNativeWindow(Control& control) {
  QWidget* widget = qt::ClientWidget(control);
  return widget != nullptr ? static_cast<unsigned long>(widget->winId()) : 0;
}

int CancelModalDialogs() {
  int cancelled = 0;
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();  // ends the dialog's own loop as its Cancel button would
    else
      modal->close();
    if (++cancelled > 16) break;  // a widget that refuses to close must not keep us here
  }
  return cancelled;
}

}  // namespace flumari::ui::testing
