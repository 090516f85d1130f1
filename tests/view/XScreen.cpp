/*
 * Reads back what an X server shows and lays a window over it, through a display connection of its
 * own. Grab stores a copy of a screen area that At reads later, so a colour is as old as the last
 * Grab. Window ids are plain numbers here: FindTopLevel yields one, and Origin and Geometry take
 * one. Xlib reports errors late and through one handler for the whole process, so XSync marks the
 * points by which errors must have arrived.
 */
#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace flumari::test {
namespace {

Display* D(void* display) { return static_cast<Display*>(display); }

XErrorHandler Replaced = nullptr;
int Counted = 0;

// Errors are sorted by the window they name, not by their code, so a genuine toolkit error still
// reaches the handler installed before.
int CountingHandler(Display* display, XErrorEvent* event) {
  if (event->resourceid == kMissingWindow) {
    ++Counted;
    return 0;
  }
  return Replaced != nullptr ? Replaced(display, event) : 0;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Depth-first search that tests a window before its children; `depth` is the number of levels
// still to descend. Starting at the root with 2 reaches its children and grandchildren, so a
// window inside a window manager's frame is found too.
unsigned long FindByName(Display* display, Window window, const std::string& name, int depth) {
  char* text = nullptr;
  if (XFetchName(display, window, &text) && text != nullptr) {
    const bool match = name == text;
    XFree(text);
    if (match) return window;
  }
  if (depth == 0) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  unsigned long found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    // XQueryTree lists children from bottom to top, so counting down tries the topmost first: a
    // count of 3 visits 2, 1, 0.
    for (unsigned i = count; i-- > 0 && found == 0;) found = FindByName(display, children[i], name, depth - 1);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

XScreen::XScreen() : Display(XOpenDisplay(nullptr)) {}

XScreen::~XScreen() {
  // The covering window is destroyed through the connection, so this comes before closing it.
  Uncover();
  if (Display) XCloseDisplay(D(Display));
}

void XScreen::Grab(const ui::Rect& area) {
  Area = area;
  // Zeroed first, so that when no image comes back At gives black inside the area, not pixels of
  // an earlier grab.
  Pixels.assign(size_t(area.Width()) * size_t(area.Height()), 0);
  XImage* image = XGetImage(D(Display), DefaultRootWindow(D(Display)), area.Left, area.Top, unsigned(area.Width()),
                            unsigned(area.Height()), AllPlanes, ZPixmap);
  if (image == nullptr) return;
  for (int y = 0; y < area.Height(); ++y)
    for (int x = 0; x < area.Width(); ++x) Pixels[size_t(y) * size_t(area.Width()) + size_t(x)] = uint32_t(XGetPixel(image, x, y));
  XDestroyImage(image);
}

ui::Color XScreen::At(int x, int y) const {
  if (!Area.Contains({x, y})) return ui::Color::Default();
  // Rows lie one after another: with the area at 10, 20 and 100 wide, the point 12, 21 is index 1
  // * 100 + 2 = 102.
  const uint32_t p = Pixels[size_t(y - Area.Top) * size_t(Area.Width()) + size_t(x - Area.Left)];
  return ui::Color::Rgb(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
}

unsigned long XScreen::FindTopLevel(const std::string& name) {
  return FindByName(D(Display), DefaultRootWindow(D(Display)), name, 2);
}

ui::Point XScreen::Origin(unsigned long window) {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(D(Display), window, DefaultRootWindow(D(Display)), 0, 0, &x, &y, &child);
  return {x, y};
}

bool XScreen::Geometry(unsigned long window, ui::Rect& bounds, unsigned long& parent) {
  // A window that is gone is an answer here, not an error for the toolkit's handler.
  XSync(D(Display), False);
  // The sync before this hands errors of earlier requests to the old handler; the one before
  // restoring it keeps errors of these queries from reaching it. On false, `bounds` and `parent`
  // stay untouched.
  const XErrorHandler previous = XSetErrorHandler(IgnoreErrors);
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  bool found = XQueryTree(D(Display), window, &root, &up, &children, &count) != 0;
  if (children) XFree(children);
  found = found && XGetGeometry(D(Display), window, &root, &x, &y, &w, &h, &border, &depth) != 0;
  XSync(D(Display), False);
  XSetErrorHandler(previous);
  if (!found) return false;
  bounds = ui::Rect::FromBounds(x, y, int(w), int(h));
  parent = up;
  return true;
}

int XScreen::RootChildCount() {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(D(Display), DefaultRootWindow(D(Display)), &root, &parent, &children, &count);
  if (children) XFree(children);
  return int(count);
}

void XScreen::Cover(const ui::Rect& area, ui::Color colour) {
  Uncover();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;  // no window manager places or frames it
  // The same layout that At unpacks: red 255, green 128, blue 64 becomes 0xff8040.
  attributes.background_pixel = (unsigned long)(colour.Red) << 16 | (unsigned long)(colour.Green) << 8 | colour.Blue;
  Covering = XCreateWindow(D(Display), DefaultRootWindow(D(Display)), area.Left, area.Top, unsigned(area.Width()),
                           unsigned(area.Height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(D(Display), Covering);
  XSync(D(Display), False);
}

void XScreen::Uncover() {
  if (Covering == 0) return;
  XDestroyWindow(D(Display), Covering);
  XSync(D(Display), False);
  Covering = 0;
}

void XScreen::FailOnPurpose() {
  XDestroyWindow(D(Display), kMissingWindow);
  // The error has been delivered when this returns, so CountedErrors can be read straight after.
  XSync(D(Display), False);
}

// Pair each call with a removal: a second install would make CountingHandler its own predecessor.
// The count is not reset, so compare it before and after.
void InstallCountingErrorHandler() { Replaced = XSetErrorHandler(CountingHandler); }
void RemoveCountingErrorHandler() { XSetErrorHandler(Replaced); }
int CountedErrors() { return Counted; }

}  // namespace flumari::test
