// The top-level boxes of an MP4 or QuickTime file, read header by header from its descriptor:
// what the recording's finishing steps walk to cut a failed file or to write its rotation.
#pragma once

#include <cstdint>
#include <cstring>

namespace flumari {

inline uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t ReadBe64(const uint8_t* p) { return (uint64_t{ReadBe32(p)} << 32) | ReadBe32(p + 4); }

struct TMp4TopBox {
  char Type[4] = {};
  uint64_t Size = 0;        // header included
  uint64_t HeaderSize = 0;  // 8, or 16 with a 64-bit size
  bool Is(const char* type) const { return std::memcmp(Type, type, 4) == 0; }
};

enum class TMp4BoxRead {
  Box,     // a box that lies whole in the file
  End,     // the end of the file, or a box cut short or damaged there
  Failed,  // the header could not be read
};

// The box at `offset` of a file of `length` bytes.
TMp4BoxRead ReadMp4TopBox(int fd, uint64_t offset, uint64_t length, TMp4TopBox& box);

}  // namespace flumari
