/*
 * Drives a plain X window through Xlib, and posts close requests to other windows over a
 * short-lived connection. Xlib buffers requests, so the work ends in XSync, after which the server
 * has processed them. Display and Window keep their null and zero defaults if construction stops
 * early, and the later methods test for that.
 */
#include "XChildWindow.h"

#include <X11/Xlib.h>

namespace flumari::ui::testing {

XChildWindow::XChildWindow(unsigned long parent, Rect bounds, Color colour) {
  ::Display* d = XOpenDisplay(nullptr);
  if (d == nullptr || parent == 0) return;
  Display = d;
  // Packs the colour as 0xRRGGBB, which presumes a true-colour visual of that layout: red 1, green
  // 2, blue 3 give 0x010203.
  const unsigned long pixel = (unsigned long)colour.Red << 16 | (unsigned long)colour.Green << 8 | colour.Blue;
  Window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, unsigned(bounds.Width()),
                               unsigned(bounds.Height()), 0, 0, pixel);
  XSync(d, False);
  XReparentWindow(d, Window, parent, bounds.Left, bounds.Top);
  XMapWindow(d, Window);
  XSync(d, False);
}

XChildWindow::~XChildWindow() {
  if (Display == nullptr) return;
  auto* d = static_cast<::Display*>(Display);
  if (Window != 0) XDestroyWindow(d, Window);
  XCloseDisplay(d);
}

void XChildWindow::Move(Rect bounds) {
  if (Display == nullptr || Window == 0) return;
  auto* d = static_cast<::Display*>(Display);
  XMoveResizeWindow(d, Window, bounds.Left, bounds.Top, unsigned(bounds.Width()), unsigned(bounds.Height()));
  XSync(d, False);
}

void SendCloseRequest(unsigned long window) {
  ::Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(d, window, False, NoEventMask, &event);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace flumari::ui::testing
