// Shared pieces of the Qt backend (Qt 5 and Qt 6 from one source).
#pragma once

#include <QKeyEvent>
#include <QWidget>

#include <memory>

#include "ui/Backend.h"

namespace flumari::ui::qt {

std::unique_ptr<NativeWidget> CreateQtWidget(WidgetKind kind, Control& control, NativeWidget* parent);

// Qt key code to the library's key code.
int TranslateKey(const QKeyEvent& event);
ShiftState TranslateModifiers(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
Qt::CursorShape CursorShapeFor(ui::Cursor cursor);

// The X server, asked over a connection of the backend's own (QtX11.cpp).
bool IsX11Platform();     // QT_QPA_PLATFORM unset, empty or xcb...
// Whether Qt can start: Qt aborts the process when its X11 platform cannot reach the server.
// The probe's connection stays open while Qt makes its own: an X server whose only client
// leaves resets itself, and would refuse Qt at that moment.
class DisplayProbe {
 public:
  DisplayProbe();
  ~DisplayProbe();
  DisplayProbe(const DisplayProbe&) = delete;
  DisplayProbe& operator=(const DisplayProbe&) = delete;
  bool Reachable() const { return Ok; }  // true off X11: other platforms report their own failures

 private:
  void* Held = nullptr;
  bool Ok = false;
};
int XftDpi();             // "Xft.dpi" of the server's resources; 0 when none is set
bool WindowManagerDoesFullScreen();

// Native events being handled right now: widgets freed meanwhile are deleted later, when
// Qt has left their code.
int& DispatchDepth();

}  // namespace flumari::ui::qt
