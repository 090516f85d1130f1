// The toolkit-neutral X11 part of the native child window: Xlib bound by name, the private
// display and its error handler, and the window requests.
#include "view/FlumariNativeWindow.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

#include "ui/Control.h"

// Types and prototypes only: every function is looked up in the loaded library.
#include <X11/Xlib.h>

namespace flumari {
namespace {

struct XlibFunctions {
  decltype(&::XOpenDisplay) OpenDisplay = nullptr;
  decltype(&::XCloseDisplay) CloseDisplay = nullptr;
  decltype(&::XDefaultRootWindow) RootWindowOf = nullptr;
  decltype(&::XCreateSimpleWindow) CreateSimpleWindow = nullptr;
  decltype(&::XReparentWindow) ReparentWindow = nullptr;
  decltype(&::XMapWindow) MapWindow = nullptr;
  decltype(&::XUnmapWindow) UnmapWindow = nullptr;
  decltype(&::XMoveResizeWindow) MoveResizeWindow = nullptr;
  decltype(&::XDestroyWindow) DestroyWindow = nullptr;
  decltype(&::XClearArea) ClearArea = nullptr;
  decltype(&::XSync) Sync = nullptr;
  decltype(&::XSetErrorHandler) SetErrorHandler = nullptr;
};

Display* NativeDisplay = nullptr;
bool NativeDisplayTried = false;
bool XErrorHandlerInstalled = false;
XErrorHandler PreviousXErrorHandler = nullptr;
void* XlibHandle = nullptr;
XlibFunctions X;
// Child windows made and not yet destroyed. They die with the connection, and their sinks
// may still be drawing into them when the program shuts down.
int LiveWindows = 0;

template <class F>
bool Bind(F& function, const char* name) {
  function = reinterpret_cast<F>(dlsym(XlibHandle, name));
  return function != nullptr;
}

bool LoadXlib() {
  XlibHandle = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (XlibHandle == nullptr) return false;
  // Every lookup runs, so that a missing one leaves no other unbound.
  bool all = true;
  all &= Bind(X.OpenDisplay, "XOpenDisplay");
  all &= Bind(X.CloseDisplay, "XCloseDisplay");
  all &= Bind(X.RootWindowOf, "XDefaultRootWindow");
  all &= Bind(X.CreateSimpleWindow, "XCreateSimpleWindow");
  all &= Bind(X.ReparentWindow, "XReparentWindow");
  all &= Bind(X.MapWindow, "XMapWindow");
  all &= Bind(X.UnmapWindow, "XUnmapWindow");
  all &= Bind(X.MoveResizeWindow, "XMoveResizeWindow");
  all &= Bind(X.DestroyWindow, "XDestroyWindow");
  all &= Bind(X.ClearArea, "XClearArea");
  all &= Bind(X.Sync, "XSync");
  all &= Bind(X.SetErrorHandler, "XSetErrorHandler");
  return all;
}

// Errors of the private connection (a window the server already destroyed, say) are ours
// to swallow; every other display keeps the handler it had.
int NativeWindowErrorHandler(Display* display, XErrorEvent* event) {
  if (display == NativeDisplay) return 0;
  if (PreviousXErrorHandler != nullptr) return PreviousXErrorHandler(display, event);
  return 0;
}

bool OpenNativeDisplay() {
  if (NativeDisplayTried) return NativeDisplay != nullptr;
  NativeDisplayTried = true;
  if (IsX11Platform() && LoadXlib()) NativeDisplay = X.OpenDisplay(nullptr);
  if (NativeDisplay != nullptr) {
    PreviousXErrorHandler = X.SetErrorHandler(NativeWindowErrorHandler);
    XErrorHandlerInstalled = true;
  }
  return NativeDisplay != nullptr;
}

bool Usable(TGstNativeWindow window) { return window != 0 && OpenNativeDisplay(); }

int ToDevice(int logical, double ratio) { return int(std::lround(logical * ratio)); }

// The toolkit places and sizes in logical pixels; the X server knows only device pixels.
void ResizeOnDisplay(TGstNativeWindow window, const ui::Control& control) {
  int x = 0, y = 0;
  if (!NativeWindowOffset(control, x, y)) return;
  const double ratio = DevicePixelRatio(control);
  const int left = ToDevice(x, ratio), top = ToDevice(y, ratio);
  const unsigned width = unsigned(std::max(ToDevice(x + control.ClientWidth(), ratio) - left, 1));
  const unsigned height = unsigned(std::max(ToDevice(y + control.ClientHeight(), ratio) - top, 1));
  X.MoveResizeWindow(NativeDisplay, Window(window), left, top, width, height);
  X.ClearArea(NativeDisplay, Window(window), 0, 0, 0, 0, True);
}

}  // namespace

bool NativeWindowAvailable() { return OpenNativeDisplay(); }

ui::Size DeviceClientSize(const ui::Control& control) {
  const double ratio = DevicePixelRatio(control);
  return {std::max(ToDevice(control.ClientWidth(), ratio), 1), std::max(ToDevice(control.ClientHeight(), ratio), 1)};
}

TGstNativeWindow CreateNativeWindow(int width, int height) {
  if (!OpenNativeDisplay()) return 0;
  const Window window = X.CreateSimpleWindow(NativeDisplay, X.RootWindowOf(NativeDisplay), 0, 0,
                                             unsigned(std::max(width, 1)), unsigned(std::max(height, 1)),
                                             0, 0, 0);
  X.Sync(NativeDisplay, False);
  if (window != 0) ++LiveWindows;
  return window;
}

bool AttachNativeWindow(TGstNativeWindow window, const ui::Control& control) {
  if (!Usable(window)) return false;
  // Both lookups come first: a control without a native window sends nothing to the server.
  const TGstNativeWindow parent = ControlXWindow(control);
  int x = 0, y = 0;
  if (parent == 0 || !NativeWindowOffset(control, x, y)) return false;
  const double ratio = DevicePixelRatio(control);
  X.ReparentWindow(NativeDisplay, Window(window), Window(parent), ToDevice(x, ratio), ToDevice(y, ratio));
  ResizeOnDisplay(window, control);
  X.MapWindow(NativeDisplay, Window(window));
  X.Sync(NativeDisplay, False);
  return true;
}

void DetachNativeWindow(TGstNativeWindow window) {
  if (!Usable(window)) return;
  X.UnmapWindow(NativeDisplay, Window(window));
  X.ReparentWindow(NativeDisplay, Window(window), X.RootWindowOf(NativeDisplay), 0, 0);
  X.Sync(NativeDisplay, False);
}

void ResizeNativeWindow(TGstNativeWindow window, const ui::Control& control) {
  if (!Usable(window)) return;
  ResizeOnDisplay(window, control);
  X.Sync(NativeDisplay, False);
}

void InvalidateNativeWindow(TGstNativeWindow window) {
  if (!Usable(window)) return;
  X.ClearArea(NativeDisplay, Window(window), 0, 0, 0, 0, True);
  X.Sync(NativeDisplay, False);
}

void DestroyNativeWindow(TGstNativeWindow window) {
  if (!Usable(window)) return;
  X.DestroyWindow(NativeDisplay, Window(window));
  X.Sync(NativeDisplay, False);
  if (LiveWindows > 0) --LiveWindows;
}

void CloseNativeDisplay() {
  if (XErrorHandlerInstalled) {
    const XErrorHandler replaced = X.SetErrorHandler(PreviousXErrorHandler);
    if (replaced == NativeWindowErrorHandler) {
      XErrorHandlerInstalled = false;
    } else {
      // Someone installed a handler after ours and may still forward to it: keep ours, and
      // with it the connection it compares against.
      X.SetErrorHandler(NativeWindowErrorHandler);
    }
  }
  // Closing the connection would destroy child windows that views still play into, and
  // their sinks' next draw would fail with an X error that the toolkit may treat as fatal.
  // Such a connection is left to the end of the process, and Xlib with it.
  const bool windowsAlive = LiveWindows > 0;
  if (NativeDisplay != nullptr && !XErrorHandlerInstalled && !windowsAlive) X.CloseDisplay(NativeDisplay);
  if (XlibHandle != nullptr && !(NativeDisplay != nullptr && windowsAlive)) dlclose(XlibHandle);
  NativeDisplay = nullptr;
  XlibHandle = nullptr;
}

}  // namespace flumari
