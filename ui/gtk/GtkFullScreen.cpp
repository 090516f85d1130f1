// Full screen for window managers that do not offer it (or no window manager at all, as
// under Xvfb): the window then covers the screen itself.
#include <gdk/gdkx.h>

#include "ui/gtk/GtkInternal.h"

namespace flumari::ui::gtk {

namespace {

bool ManagerHasFullScreen(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
#if GTK_MAJOR_VERSION >= 3
  if (!GDK_IS_X11_SCREEN(screen)) return true;  // Wayland and others: the compositor does it
#endif
  return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

}  // namespace

bool SetFullScreen(GtkWidget* window, bool on, const Rect& normalBounds) {
  if (ManagerHasFullScreen(window)) {
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window));
    return true;
  }
  GdkScreen* screen = gtk_widget_get_screen(window);
  const Rect r = on ? Rect{0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)} : normalBounds;
  gtk_window_move(GTK_WINDOW(window), r.Left, r.Top);
  gtk_window_resize(GTK_WINDOW(window), std::max(r.Width(), 1), std::max(r.Height(), 1));
  return false;
}

}  // namespace flumari::ui::gtk
