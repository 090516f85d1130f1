/*
 * Reads one box header at a time and checks its size against the file, so that a caller can step
 * from box to box.
 */
#include "recording/FlumariMp4Boxes.h"

#include "base/FileDescriptor.h"

namespace flumari {

TMp4BoxRead ReadMp4TopBox(int fd, uint64_t offset, uint64_t length, TMp4TopBox& box) {
  if (offset + 8 > length) return TMp4BoxRead::End;
  uint8_t header[16];
  if (!base::ReadFullyAt(fd, offset, header, 8)) return TMp4BoxRead::Failed;
  std::memcpy(box.Type, header + 4, 4);
  box.Size = ReadBe32(header);
  box.HeaderSize = 8;
  if (box.Size == 1) {
    if (offset + 16 > length || !base::ReadFullyAt(fd, offset + 8, header + 8, 8)) return TMp4BoxRead::End;
    box.Size = ReadBe64(header + 8);
    box.HeaderSize = 16;
  } else if (box.Size == 0) {
    box.Size = length - offset;  // runs to the end of the file
  }
  // Comparing with the remaining length avoids the sum of offset and size, which a huge 64-bit
  // size could overflow.
  if (box.Size < box.HeaderSize || box.Size > length - offset) return TMp4BoxRead::End;
  return TMp4BoxRead::Box;
}

}  // namespace flumari
