// A plain X window on a connection of its own, reparented into a control's native window,
// the way the video view's child window is.
#pragma once

#include <cstdint>

#include "ui/UiTypes.h"

namespace flumari::ui::testing {

class XChildWindow {
 public:
  // A window filled with `colour` inside `parent`, mapped; Valid() false when X failed.
  XChildWindow(unsigned long parent, Rect bounds, Color colour);
  ~XChildWindow();
  XChildWindow(const XChildWindow&) = delete;
  XChildWindow& operator=(const XChildWindow&) = delete;
  bool Valid() const { return Window != 0; }
  void Move(Rect bounds);

 private:
  void* Display = nullptr;
  unsigned long Window = 0;
};

// Asks a top-level window to close, as a window manager's close button does.
void SendCloseRequest(unsigned long window);

}  // namespace flumari::ui::testing
