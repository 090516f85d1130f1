// GTK 2: GDK always runs on X11 here; the X window of a control's fixed container.
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "ui/Control.h"
#include "ui/gtk/GtkNative.h"
#include "view/FlumariNativeWindow.h"

namespace flumari {
namespace {

// Present from GDK 2.18 on; without it the widget's window is used as it is.
using EnsureNativeFunction = gboolean (*)(GdkWindow*);
EnsureNativeFunction gdk_window_ensure_native_fn = nullptr;

GtkWidget* FixedWidget(const ui::Control& control) {
  if (GtkWidget* client = ui::gtk::ClientWidget(control)) return client;
  GtkWidget* outer = ui::gtk::ControlWidget(control);
  if (outer == nullptr) return nullptr;
  if (auto* fixed = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(outer), "Fixed"))) return fixed;
  return outer;
}

}  // namespace

bool IsX11Platform() {
  void* gdk = dlopen("libgdk-x11-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);  // kept loaded: GTK is
  if (gdk == nullptr) return false;
  gdk_window_ensure_native_fn = reinterpret_cast<EnsureNativeFunction>(dlsym(gdk, "gdk_window_ensure_native"));
  return true;
}

TGstNativeWindow ControlXWindow(const ui::Control& control) {
  if (!control.HandleAllocated()) return 0;
  GtkWidget* fixed = FixedWidget(control);
  if (fixed == nullptr || !gtk_widget_get_realized(fixed)) return 0;
  GdkWindow* window = GTK_IS_LAYOUT(fixed) ? gtk_layout_get_bin_window(GTK_LAYOUT(fixed)) : gtk_widget_get_window(fixed);
  if (window == nullptr) return 0;
  if (gdk_window_ensure_native_fn != nullptr && !gdk_window_ensure_native_fn(window)) return 0;
  gdk_flush();
  return gdk_x11_drawable_get_xid(window);
}

// GTK 2 knows no scale factor: its pixels are the screen's.
double DevicePixelRatio(const ui::Control&) { return 1.0; }

bool NativeWindowOffset(const ui::Control& control, int& x, int& y) {
  x = 0;
  y = 0;
  return control.HandleAllocated();
}

}  // namespace flumari
