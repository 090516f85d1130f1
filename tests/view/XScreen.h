// The test's own connection to the X display: screen pixels, window geometry, and an error
// handler that stands for the toolkit's.
#pragma once

#include <cstdint>
#include <string>

#include "ui/UiTypes.h"

namespace flumari::test {

// A window id that no client owns: requests on it fail with BadWindow.
constexpr unsigned long kMissingWindow = 0x7ffffff0;

class XScreen {
 public:
  XScreen();
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  bool Valid() const { return Display != nullptr; }

  // Copies the screen's pixels of `area` (screen coordinates).
  void Grab(const ui::Rect& area);
  // A pixel of the last grab, in screen coordinates.
  ui::Color At(int x, int y) const;

  // The top-level window whose name is `name`, 0 when there is none.
  unsigned long FindTopLevel(const std::string& name);
  // Where a window's origin lies on the screen.
  ui::Point Origin(unsigned long window);
  // The window's size and position inside its parent, and its parent; false when it is gone.
  bool Geometry(unsigned long window, ui::Rect& bounds, unsigned long& parent);
  int RootChildCount();
  // Maps a window of one colour over `area` (screen coordinates), as another program's window
  // would lie over the view, and takes it away again: what lay below gets exposed.
  void Cover(const ui::Rect& area, ui::Color colour);
  void Uncover();
  // Destroys a window that does not exist on this connection and waits for the error.
  void FailOnPurpose();

 private:
  void* Display = nullptr;
  ui::Rect Area;
  unsigned long Covering = 0;
  std::basic_string<uint32_t> Pixels;
};

// Installs, as the toolkit's, a handler that counts the errors about kMissingWindow and
// hands every other error to the handler it replaced.
void InstallCountingErrorHandler();
void RemoveCountingErrorHandler();
int CountedErrors();

}  // namespace flumari::test
