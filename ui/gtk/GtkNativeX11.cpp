// The X11 side of the native handles; kept apart because Xlib's macros (None, Bool...)
// would clash with the library's names elsewhere.
#include <cairo-xlib.h>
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

#if GTK_MAJOR_VERSION >= 3
// GDK 3.24's own: when the desktop's window scaling changes while a native child window keeps
// its logical size, its cairo surface keeps its old size in device pixels, and all that is
// painted on it is cut to that (a quarter of the window from scale 1 to 2).
bool SurfaceFollowsScale(GdkWindow* window, cairo_t* cr) {
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB) return true;
  const int scale = gdk_window_get_scale_factor(gdk_window_get_toplevel(window));
  const int width = gdk_window_get_width(window) * scale, height = gdk_window_get_height(window) * scale;
  if (cairo_xlib_surface_get_width(target) == width && cairo_xlib_surface_get_height(target) == height) return true;
  cairo_xlib_surface_set_size(target, width, height);
  return false;
}
#endif

}  // namespace flumari::ui::gtk
