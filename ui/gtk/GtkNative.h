// The GTK objects behind a control, for code that embeds native windows (the video view).
// Built for GTK 3 and GTK 2 alike.
#pragma once

#include <gtk/gtk.h>

namespace flumari::ui {
class Control;
}

namespace flumari::ui::gtk {

// The outer widget of the control; null without a native handle.
GtkWidget* ControlWidget(const Control& control);
// The widget that forms the client area: the GtkLayout of a form or custom-drawn control
// (also stored as the object data "Fixed" of the outer widget), else the outer widget.
GtkWidget* ClientWidget(const Control& control);
// The client area's own window: the GtkLayout's bin window once realized, else the widget's
// window; null before realization. Not yet native: callers that need an X window call
// gdk_window_ensure_native (GTK 3, and GTK 2 from 2.18) themselves.
GdkWindow* ClientWindow(const Control& control);

// Whether GDK runs on X11 (GTK 2 always does).
bool IsX11Display();
// The X window of the client area, made native first (and the display flushed, so that
// another connection can use it at once); 0 before realization or off X11.
unsigned long ClientXWindow(const Control& control);
#if GTK_MAJOR_VERSION >= 3
// Gives the X11 surface that `cr` draws on the window's size in device pixels at its
// toplevel's scale; false when it had another size (then `cr` was made for the old one).
bool SurfaceFollowsScale(GdkWindow* window, cairo_t* cr);
#endif

}  // namespace flumari::ui::gtk
