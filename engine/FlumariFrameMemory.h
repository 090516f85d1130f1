// Memory for the buffers of the frames output, offered by whoever paints the frames, so that
// the converter writes each frame straight into the memory it is painted from.
#pragma once

#include <cstddef>

namespace flumari {

class TGstFrameMemory {
 public:
  virtual ~TGstFrameMemory() = default;
  // A block of `bytes` bytes, or null when none can be made (the buffer then gets ordinary
  // memory). Any streaming thread.
  virtual void* Allocate(size_t bytes) = 0;
  // Takes back a block of Allocate once no buffer refers to it. Any thread.
  virtual void Release(void* block) = 0;
};

}  // namespace flumari
