// What the Qt backend asks the X server itself, over a short connection of its own: whether
// it can be reached, its font resolution, and whether a window manager does full screen.
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ui/qt/QtInternal.h"

namespace flumari::ui::qt {

namespace {

// Wraps one xcb connection for the probes below. DisplayProbe keeps its Connection on the heap
// through Held, while XftDpi and WindowManagerDoesFullScreen each use a local one that closes on
// return. Ok must be true before anything else is asked, because xcb_connect returns a non-null
// handle even on failure.
struct Connection {
  Connection() : Handle(xcb_connect(nullptr, &ScreenNumber)) {}
  ~Connection() { xcb_disconnect(Handle); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Ok() const { return xcb_connection_has_error(Handle) == 0; }
  xcb_window_t Root() const {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(Handle));
    // With DISPLAY ":0.1", ScreenNumber is 1, so one step reaches the second screen.
    for (int i = 0; i < ScreenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    return it.data->root;
  }
  xcb_atom_t Atom(const char* name) const {
    // The 1 means only-if-exists: an unknown name gives XCB_ATOM_NONE instead of creating an atom.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(Handle, 1, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(Handle, cookie, nullptr), &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  }
  // The root window's property, empty when it has none.
  std::string RootProperty(xcb_atom_t property, xcb_atom_t type) const {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(Handle, 0, Root(), property, type, 0, 1u << 20);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(Handle, cookie, nullptr), &free);
    if (!reply) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       size_t(xcb_get_property_value_length(reply.get())) * (reply->format / 8));
  }

  // Must stay declared before Handle: the 0 is stored first, then xcb_connect overwrites it.
  int ScreenNumber = 0;
  xcb_connection_t* Handle;
};

}  // namespace

bool DisplayProbe::ConnectX11() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  auto* connection = new Connection();
  if (!connection->Ok()) {
    delete connection;
    return false;
  }
  Held = connection;
  return true;
}

// The cast restores the type behind Held, so that ~Connection runs and disconnects.
DisplayProbe::~DisplayProbe() { delete static_cast<Connection*>(Held); }

int XftDpi() {
  Connection x;
  if (!x.Ok()) return 0;
  const std::string resources = x.RootProperty(XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING);
  const size_t key = resources.find("Xft.dpi:");
  // The 8 skips "Xft.dpi:" itself; atof passes over blanks and stops at the line's end. "95.6"
  // gives 96, and text that is no number gives 0.
  const long dpi = key == std::string::npos ? 0 : std::lround(std::atof(resources.c_str() + key + 8));
  return dpi > 0 ? int(dpi) : 0;
}

bool WindowManagerDoesFullScreen() {
  Connection x;
  if (!x.Ok()) return false;
  const xcb_atom_t fullScreen = x.Atom("_NET_WM_STATE_FULLSCREEN");
  if (fullScreen == XCB_ATOM_NONE) return false;  // nobody ever named it
  // If _NET_SUPPORTED was never interned, the request fails and the empty string leads to false.
  const std::string supported = x.RootProperty(x.Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM);
  for (size_t i = 0; i + sizeof(xcb_atom_t) <= supported.size(); i += sizeof(xcb_atom_t)) {
    xcb_atom_t atom;
    // Copied because the string's bytes need not be aligned for an atom.
    std::memcpy(&atom, supported.data() + i, sizeof atom);
    if (atom == fullScreen) return true;
  }
  return false;
}

}  // namespace flumari::ui::qt
