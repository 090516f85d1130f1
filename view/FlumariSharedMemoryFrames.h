// Frames in X shared memory (MIT-SHM): the frames output's buffers are segments attached to
// the X server, and the view puts a frame onto its window straight from the buffer.
//
// Xlib and libXext are loaded at run time by name and never linked. The connection is a
// private one, guarded by a lock of its own (streaming threads allocate, the user-interface
// thread paints) and kept to the end of the process, since buffers may outlive every view.
// Nothing here raises: a failure answers null or false and the view paints through its canvas.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/FlumariFrameMemory.h"
#include "engine/FlumariVideoFrame.h"
#include "ui/UiTypes.h"

namespace flumari {

class TGstSharedMemoryFrames : public TGstFrameMemory {
 public:
  // The process's memory on an X11 display whose server attaches our segments; null
  // elsewhere (no X11, no MIT-SHM, a remote server). Opened once, on the first call.
  static std::shared_ptr<TGstSharedMemoryFrames> Open();

  // Whether the frame's rows lie in one of the blocks handed out.
  virtual bool Holds(const TGstSharedFrame& frame) const = 0;
  // Puts the frame at (x, y) of the window and fills the rectangles in `colour`, then waits
  // until the server has read the frame. False when nothing could be drawn: a frame outside
  // the blocks, a window of another depth or visual, or an X error.
  virtual bool Paint(uint64_t window, const TGstSharedFrame& frame, int x, int y,
                     const std::vector<ui::Rect>& fills, ui::Color colour) = 0;
};

}  // namespace flumari
