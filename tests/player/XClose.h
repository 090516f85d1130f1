// The test's own short X connections: whether the display takes one, and closing a
// top-level window the way a window manager does.
#pragma once

#include <string>

namespace flumari::test {

bool DisplayReachable();
// Sends WM_DELETE_WINDOW to every top-level window named exactly `name`; false when there is
// none (so a toolkit that adds to the title fails the caller's check).
bool CloseTopLevel(const std::string& name);

}  // namespace flumari::test
