// GTK 3: whether GDK runs on X11, and the X window of a control's client area.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "ui/Control.h"
#include "ui/gtk/GtkNative.h"
#include "view/FlumariNativeWindow.h"

namespace flumari {
namespace {

// Looked up rather than linked: the X11 back end of GDK is only asked for on X11.
using GetTypeFunction = GType (*)();
using GetXidFunction = unsigned long (*)(GdkWindow*);
GetXidFunction gdk_x11_window_get_xid = nullptr;

}  // namespace

bool IsX11Platform() {
  void* gdk = dlopen("libgdk-3.so.0", RTLD_NOW | RTLD_GLOBAL);  // kept loaded: GTK is
  if (gdk == nullptr) return false;
  const auto displayType = reinterpret_cast<GetTypeFunction>(dlsym(gdk, "gdk_x11_display_get_type"));
  gdk_x11_window_get_xid = reinterpret_cast<GetXidFunction>(dlsym(gdk, "gdk_x11_window_get_xid"));
  if (displayType == nullptr || gdk_x11_window_get_xid == nullptr) return false;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  return G_TYPE_CHECK_INSTANCE_TYPE(display, displayType());
}

TGstNativeWindow ControlXWindow(const ui::Control& control) {
  if (!control.HandleAllocated() || gdk_x11_window_get_xid == nullptr) return 0;
  GtkWidget* client = ui::gtk::ClientWidget(control);
  if (client == nullptr || !gtk_widget_get_realized(client)) return 0;
  GdkWindow* window = GTK_IS_LAYOUT(client) ? gtk_layout_get_bin_window(GTK_LAYOUT(client))
                                            : gtk_widget_get_window(client);
  if (window == nullptr || !gdk_window_ensure_native(window)) return 0;
  // A reparent on the private connection can be lost unless GDK's own requests that made
  // the window native have reached the server.
  gdk_flush();
  return gdk_x11_window_get_xid(window);
}

// GTK 3 scales by whole numbers (GDK_SCALE, the desktop's window scaling); the bin window
// that is the child's parent has the widget's factor.
double DevicePixelRatio(const ui::Control& control) {
  GtkWidget* client = control.HandleAllocated() ? ui::gtk::ClientWidget(control) : nullptr;
  return client != nullptr ? std::max(gtk_widget_get_scale_factor(client), 1) : 1.0;
}

bool NativeWindowOffset(const ui::Control& control, int& x, int& y) {
  x = 0;
  y = 0;
  return control.HandleAllocated();
}

}  // namespace flumari
