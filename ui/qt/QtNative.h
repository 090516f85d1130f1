// The Qt objects behind a control, for code that embeds native windows (the video view).
// A control has no X window of its own here: a child window goes into the form's window,
// placed over the control by an offset. Built for Qt 5 and Qt 6 alike.
#pragma once

#include <QWidget>

namespace flumari::ui {
class Control;
}

namespace flumari::ui::qt {

// The outer widget of the control; null without a native handle.
QWidget* ControlWidget(const Control& control);
// The widget that forms the client area (for a form, the form's widget itself).
QWidget* ClientWidget(const Control& control);
// The widget of the outermost form that holds the control; null without one or its handle.
QWidget* FormWidget(const Control& control);
// The native window id of that form's widget; 0 while it has none or is not visible.
WId FormWindowId(const Control& control);
// Where the control's client origin lies inside the form's widget; false without a form.
bool ClientOffsetInForm(const Control& control, int& x, int& y);

}  // namespace flumari::ui::qt
