/*
 * Finds windows by title in the tree under the default root and sends them a close request, over
 * an X connection that is opened for the call and closed before it returns. The title lookup
 * prefers the UTF-8 property and falls back to the older one. A true result from the close means
 * that a request was sent, not that the window has gone.
 */
#include "tests/player/XClose.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace flumari::test {

namespace {

std::string WindowName(Display* display, Window window) {
  XTextProperty property{};
  std::string name;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  if (XGetTextProperty(display, window, &property, netName) && property.value) {
    if (property.encoding == utf8) name.assign(reinterpret_cast<char*>(property.value), property.nitems);
    XFree(property.value);
  }
  // Reached when _NET_WM_NAME is absent, empty or not typed UTF8_STRING; the bytes of WM_NAME are
  // taken as they are, whatever their encoding.
  if (name.empty() && XGetWMName(display, window, &property) && property.value) {
    name.assign(reinterpret_cast<char*>(property.value), property.nitems);
    XFree(property.value);
  }
  return name;
}

}  // namespace

bool DisplayReachable() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

bool CloseTopLevel(const std::string& name) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  int sent = 0;
  // Without a window manager the toolkits' windows are children of the root; look one
  // level deeper too, for a reparenting manager.
  std::function<void(Window, int)> visit = [&](Window parent, int depth) {
    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
      if (WindowName(display, children[i]) == name) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        XSendEvent(display, children[i], False, NoEventMask, &event);
        ++sent;
      } else if (depth < 1) {
        // Children of the root are compared at depth 0 and their children at depth 1, where the
        // descent ends.
        visit(children[i], depth + 1);
      }
    }
    if (children) XFree(children);
  };
  visit(DefaultRootWindow(display), 0);
  XSync(display, False);
  XCloseDisplay(display);
  return sent > 0;
}

}  // namespace flumari::test
