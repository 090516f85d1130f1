// The native X11 child window that a GStreamer video sink draws into.
//
// The window lives on a private connection to the X server, so the toolkit's own windows are
// never handed to GStreamer. Xlib is loaded at run time by name and never linked. Nothing
// here raises or reports: a failure answers 0 or false and the video view paints frames.
// Only the user-interface thread calls these functions.
#pragma once

#include <cstdint>

#include "ui/UiTypes.h"

namespace flumari::ui {
class Control;
}

namespace flumari {

// An X window id; 0 means none.
using TGstNativeWindow = uint64_t;

// The private display is open (the first call opens it; opening is tried once per process).
bool NativeWindowAvailable();
// An unmapped child of the root window; a side below 1 becomes 1; 0 without a display.
TGstNativeWindow CreateNativeWindow(int width, int height);
// Reparents the window into the control's native window, places and maps it.
bool AttachNativeWindow(TGstNativeWindow window, const ui::Control& control);
// Unmaps the window and gives it back to the root window.
void DetachNativeWindow(TGstNativeWindow window);
// Moves and sizes the window over the control's client area, in the parent's device pixels,
// and asks for a redraw.
void ResizeNativeWindow(TGstNativeWindow window, const ui::Control& control);
// Makes the server send the window an Expose, on which the sink draws its last frame again.
void InvalidateNativeWindow(TGstNativeWindow window);
void DestroyNativeWindow(TGstNativeWindow window);
// Program shutdown, before the forms and their views are destroyed: restores the previous
// X error handler, closes the display and unloads Xlib. While child windows still exist the
// connection stays open to the end of the process, since closing it would destroy them under
// their sinks. Every later call does nothing.
void CloseNativeDisplay();

// The size of the control's client area in device pixels of its window: the toolkit's scale
// factor (GDK_SCALE, QT_SCALE_FACTOR, a scaled screen) applied and rounded; at least 1 by 1.
ui::Size DeviceClientSize(const ui::Control& control);

// --- Build-specific, one form per widget set; called only by the native-window code and
// the video view ---

// Device pixels per logical pixel of the control's window; 1 without one.
double DevicePixelRatio(const ui::Control& control);

// The toolkit runs on X11.
bool IsX11Platform();
// The X window that becomes the child's parent; 0 while there is none.
TGstNativeWindow ControlXWindow(const ui::Control& control);
// Whether the control can host the child, and where inside the parent the child lies.
bool NativeWindowOffset(const ui::Control& control, int& x, int& y);

}  // namespace flumari
