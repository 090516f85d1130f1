// The test's own short X connections: whether the display takes one, and closing a
// top-level window the way a window manager does.
#pragma once

#include <string>

namespace flumari::test {

bool DisplayReachable();
// Sends WM_DELETE_WINDOW to every top-level window whose name begins with `name` (Qt appends
// the application's name); false when there is none.
bool CloseTopLevel(const std::string& name);

}  // namespace flumari::test
