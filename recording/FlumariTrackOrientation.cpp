// Writes the track header matrix of the video tracks in place: the movie header keeps its size,
// so nothing else of the file moves.
#include "recording/FlumariTrackOrientation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/FileDescriptor.h"
#include "recording/FlumariMp4Boxes.h"

namespace flumari {

namespace {

// A movie header larger than this is not read (a long recording's sample tables stay far below).
constexpr uint64_t kMaxMovieHeader = 256ull << 20;

// a, b, c, d of the matrix in 16.16 fixed point, as GStreamer's qtdemux reads them back into
// the image-orientation tag; the translation stays 0, as ffmpeg writes it.
struct Rotation {
  const char* Tag;
  int32_t A, B, C, D;
};
constexpr int32_t kOne = 0x10000;
constexpr Rotation kRotations[] = {
    {"rotate-90", 0, kOne, -kOne, 0},
    {"rotate-180", -kOne, 0, 0, -kOne},
    {"rotate-270", 0, -kOne, kOne, 0},
};

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct Box {
  char Type[5] = {};
  uint64_t Start = 0;   // of the header
  uint64_t Body = 0;    // first byte after the header
  uint64_t End = 0;
};

// The box at `at` of `data` (within `end`); false when its header does not fit.
bool ReadBox(const std::vector<uint8_t>& data, uint64_t at, uint64_t end, Box& box) {
  if (at + 8 > end) return false;
  uint64_t size = ReadBe32(&data[at]);
  uint64_t header = 8;
  if (size == 1) {
    if (at + 16 > end) return false;
    size = ReadBe64(&data[at + 8]);
    header = 16;
  } else if (size == 0) {
    size = end - at;
  }
  if (size < header || at + size > end) return false;
  std::memcpy(box.Type, &data[at + 4], 4);
  box.Start = at;
  box.Body = at + header;
  box.End = at + size;
  return true;
}

// The first child of `parent` of `type`.
bool FindChild(const std::vector<uint8_t>& data, const Box& parent, const char* type, Box& found) {
  Box box;
  for (uint64_t at = parent.Body; ReadBox(data, at, parent.End, box); at = box.End)
    if (std::memcmp(box.Type, type, 4) == 0) {
      found = box;
      return true;
    }
  return false;
}

bool IsVideoTrack(const std::vector<uint8_t>& moov, const Box& trak) {
  Box mdia, hdlr;
  if (!FindChild(moov, trak, "mdia", mdia) || !FindChild(moov, mdia, "hdlr", hdlr)) return false;
  // version and flags, pre_defined, then the handler type
  return hdlr.Body + 12 <= hdlr.End && std::memcmp(&moov[hdlr.Body + 8], "vide", 4) == 0;
}

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool IsTrackRotation(const std::string& orientation) {
  for (const Rotation& r : kRotations)
    if (orientation == r.Tag) return true;
  return false;
}

std::string WriteTrackOrientation(const std::string& fileName, const std::string& orientation) {
  const Rotation* rotation = nullptr;
  for (const Rotation& r : kRotations)
    if (orientation == r.Tag) rotation = &r;
  if (rotation == nullptr) return "no rotation of the track matrix is \"" + orientation + "\"";
  // The recording's own file: a link planted in its place is not followed.
  base::FileDescriptor file(::open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.Get() < 0) return Failure("cannot open the file");
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return Failure("cannot read the file");
  // A pipe or a device as the location holds no file to mend.
  if (!S_ISREG(status.st_mode)) return "";
  const off_t length = status.st_size;
  // The top-level boxes, read header by header: the movie header may follow the media data.
  uint64_t at = 0;
  bool iso = false;
  for (TMp4TopBox box; ReadMp4TopBox(file.Get(), at, static_cast<uint64_t>(length), box) == TMp4BoxRead::Box;
       at += box.Size) {
    // Not an ISO media file: another container, left as it is.
    if (!iso && !box.Is("ftyp")) return "";
    iso = true;
    if (box.Is("moov")) {
      if (box.Size > kMaxMovieHeader) return "the movie header is too large";
      std::vector<uint8_t> moov(box.Size);
      if (!base::ReadFullyAt(file.Get(), at, moov.data(), moov.size())) return Failure("cannot read the movie header");
      Box movie;
      if (!ReadBox(moov, 0, moov.size(), movie)) return "the movie header is damaged";
      Box trak;
      for (uint64_t t = movie.Body; ReadBox(moov, t, movie.End, trak); t = trak.End) {
        if (std::memcmp(trak.Type, "trak", 4) != 0 || !IsVideoTrack(moov, trak)) continue;
        Box tkhd;
        if (!FindChild(moov, trak, "tkhd", tkhd) || tkhd.Body + 4 > tkhd.End) return "a video track has no header";
        // version and flags; times, track id, reserved and duration (32 or 64-bit times);
        // reserved, layer, alternate group, volume, reserved; then the matrix.
        const uint64_t times = moov[tkhd.Body] == 1 ? 32 : 20;
        const uint64_t matrix = tkhd.Body + 4 + times + 16;
        if (matrix + 36 > tkhd.End) return "a video track header is too short";
        std::array<uint8_t, 36> values{};
        const int32_t entries[9] = {rotation->A, rotation->B, 0, rotation->C, rotation->D, 0, 0, 0, 0x40000000};
        for (int i = 0; i < 9; ++i) PutBe32(values.data() + 4 * i, static_cast<uint32_t>(entries[i]));
        const uint64_t where = at + matrix;
        if (::pwrite(file.Get(), values.data(), values.size(), static_cast<off_t>(where)) !=
            static_cast<ssize_t>(values.size()))
          return Failure("cannot write the track header");
      }
      return "";
    }
  }
  return "";
}

}  // namespace flumari
