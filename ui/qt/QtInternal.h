// Shared pieces of the Qt backend (Qt 5 and Qt 6 from one source).
#pragma once

#include <QKeyEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "ui/Backend.h"

namespace flumari::ui::qt {

std::unique_ptr<NativeWidget> CreateQtWidget(WidgetKind kind, Control& control, NativeWidget* parent);

// Qt key code to the library's key code.
int TranslateKey(const QKeyEvent& event);
ShiftState TranslateModifiers(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
Qt::CursorShape CursorShapeFor(ui::Cursor cursor);

// The platform plug-ins Qt will try, in its order, from its "-platform" argument, the
// environment and (Qt 6) the session type (QtPlatform.cpp).
std::vector<std::string> RequestedPlatforms(int argc, char** argv);
// Qt runs on X11: the platform Qt chose once the application exists, the one the probe
// found before.
bool IsX11Platform();
// Whether Qt can start: Qt aborts the process when no platform of its list comes up. The
// probe takes the first one whose display it reaches (X11, Wayland) or that needs none.
// Its X connection stays open while Qt makes its own: an X server whose only client leaves
// resets itself, and would refuse Qt at that moment.
class DisplayProbe {
 public:
  explicit DisplayProbe(const std::vector<std::string>& platforms);
  ~DisplayProbe();
  DisplayProbe(const DisplayProbe&) = delete;
  DisplayProbe& operator=(const DisplayProbe&) = delete;
  bool Reachable() const { return Ok; }

 private:
  bool ConnectX11();  // QtX11.cpp
  void* Held = nullptr;
  bool Ok = false;
};
int XftDpi();             // "Xft.dpi" of the server's resources; 0 when none is set
bool WindowManagerDoesFullScreen();

// Native events being handled right now: widgets freed meanwhile are deleted later, when
// Qt has left their code.
int& DispatchDepth();

}  // namespace flumari::ui::qt
