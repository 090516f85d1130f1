// The X11 side of the native handles; kept apart because Xlib's macros (None, Bool...)
// would clash with the library's names elsewhere.
#include <gdk/gdkx.h>

#include "ui/gtk/GtkNative.h"

namespace flumari::ui::gtk {

bool IsX11Display() {
#if GTK_MAJOR_VERSION >= 3
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
#else
  return gdk_display_get_default() != nullptr;
#endif
}

unsigned long ClientXWindow(const Control& control) {
  if (!IsX11Display()) return 0;
  GdkWindow* window = ClientWindow(control);
  if (window == nullptr || !gdk_window_ensure_native(window)) return 0;
  gdk_display_sync(gdk_window_get_display(window));
#if GTK_MAJOR_VERSION >= 3
  return gdk_x11_window_get_xid(window);
#else
  return gdk_x11_drawable_get_xid(window);
#endif
}

}  // namespace flumari::ui::gtk
