// Qt 5 and Qt 6: a control has no X window that can be a parent, so the child goes into the
// top-level form's window, placed over the control's client area by an offset.
#include <QGuiApplication>
#include <QWidget>

#include <cctype>
#include <cstdlib>
#include <string>

#include "ui/Control.h"
#include "ui/Form.h"
#include "ui/qt/QtNative.h"
#include "view/FlumariNativeWindow.h"

namespace flumari {

namespace {

bool StartsWithXcb(std::string platform) {
  for (char& c : platform) c = char(std::tolower(static_cast<unsigned char>(c)));
  return platform.rfind("xcb", 0) == 0;
}

}  // namespace

// The platform Qt really runs on: a "-platform" argument or Qt's own choice can differ from
// the environment, and a form window that is no X window would swallow the child unseen.
bool IsX11Platform() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    return StartsWithXcb(QGuiApplication::platformName().toStdString());
  const char* value = std::getenv("QT_QPA_PLATFORM");
  const std::string platform = value != nullptr ? value : "";
  return platform.empty() || StartsWithXcb(platform);
}

// The QWidget of the control's outermost form, or null.
QWidget* FormNativeWidget(const ui::Control& control) {
  if (const_cast<ui::Control&>(control).ParentForm() == nullptr) return nullptr;
  return ui::qt::FormWidget(control);
}

TGstNativeWindow ControlXWindow(const ui::Control& control) {
  if (!control.HandleAllocated()) return 0;
  QWidget* form = FormNativeWidget(control);
  if (form == nullptr || !form->isVisible()) return 0;
  return TGstNativeWindow(form->winId());
}

// QT_SCALE_FACTOR and the screens' factors scale every widget by the window's ratio, also
// by fractions (1.25, 1.5); the form's window is the child's parent.
double DevicePixelRatio(const ui::Control& control) {
  const QWidget* form = FormNativeWidget(control);
  const double ratio = form != nullptr ? form->devicePixelRatioF() : 1.0;
  return ratio > 0 ? ratio : 1.0;
}

bool NativeWindowOffset(const ui::Control& control, int& x, int& y) {
  x = 0;
  y = 0;
  if (!control.HandleAllocated() || FormNativeWidget(control) == nullptr) return false;
  // The form's client origin inside its widget, plus the control's client origin inside
  // the form's client area.
  return ui::qt::ClientOffsetInForm(control, x, y);
}

}  // namespace flumari
