// Which platform plug-in Qt runs on, and whether it can start there. Qt aborts the process
// when none of the platforms it tries comes up, so before the application exists the
// backend works out Qt's own list (the "-platform" argument, QT_QPA_PLATFORM, and Qt 6's
// choice from the session's variables) and checks that the first it can reach is there;
// afterwards Qt itself says which platform it chose.
#include <QGuiApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/qt/QtInternal.h"

namespace flumari::ui::qt {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

[[maybe_unused]] bool Set(const char* name) { return std::getenv(name) != nullptr; }

// "wayland-egl:opt" names the plug-in "wayland-egl", in any letter case.
std::string PluginName(const std::string& entry) {
  std::string name = entry.substr(0, entry.find(':'));
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool IsXcb(const std::string& entry) { return PluginName(entry).rfind("xcb", 0) == 0; }
bool IsWayland(const std::string& entry) { return PluginName(entry).rfind("wayland", 0) == 0; }

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(';', start), list.size());
    if (end > start) entries.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// A Wayland compositor listens on its socket, as Qt's plug-in looks for it.
bool WaylandReachable() {
  std::string path = Environment("WAYLAND_DISPLAY");
  if (path.empty()) path = "wayland-0";
  if (path[0] != '/') {
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + path;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool reached = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return reached;
}

// The list before the application exists; Qt answers itself afterwards.
std::vector<std::string>& Predicted() {
  static std::vector<std::string> platforms = {"xcb"};
  return platforms;
}

}  // namespace

std::vector<std::string> RequestedPlatforms(int argc, char** argv) {
  // Qt takes the last "-platform" (or "--platform") argument over everything else.
  std::string requested;
  for (int i = 1; i + 1 < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-') continue;
    if (arg[1] == '-') ++arg;
    if (std::strcmp(arg, "-platform") == 0) requested = argv[++i];
  }
  if (requested.empty()) requested = Environment("QT_QPA_PLATFORM");
  if (requested.empty()) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 puts Wayland first in a Wayland session, X11 next where DISPLAY is set, and keeps
    // its default (X11 here) last.
    const bool wayland = Set("WAYLAND_DISPLAY") || Environment("XDG_SESSION_TYPE") == "wayland";
    requested = wayland ? "wayland;xcb" : "xcb";
#else
    requested = "xcb";
#endif
  }
  return SplitList(requested);
}

bool IsX11Platform() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    return IsXcb(QGuiApplication::platformName().toStdString());
  return !Predicted().empty() && IsXcb(Predicted().front());
}

DisplayProbe::DisplayProbe(const std::vector<std::string>& platforms) {
  // Qt takes the first platform of its list that comes up; a platform other than these two
  // (offscreen, minimal, vnc...) needs no display, and Qt reports its own failures there.
  for (const std::string& platform : platforms) {
    if (IsWayland(platform)) {
      if (!WaylandReachable()) continue;
    } else if (IsXcb(platform)) {
      if (!ConnectX11()) continue;
    }
    Predicted() = {platform};
    Ok = true;
    return;
  }
}

}  // namespace flumari::ui::qt
