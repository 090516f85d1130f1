// Making, watching and trimming the files a recording writes.
#include "recording/FlumariRecordFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace flumari {

namespace {

// The files this process's recordings made, by device and inode: only these may be replaced.
std::mutex MadeLock;
std::set<std::pair<dev_t, ino_t>>& MadeFiles() {
  static std::set<std::pair<dev_t, ino_t>> files;
  return files;
}

bool MadeHere(const struct stat& info) {
  std::lock_guard<std::mutex> lock(MadeLock);
  return MadeFiles().count({info.st_dev, info.st_ino}) != 0;
}

// errno's text as the engine quotes system reasons: starting in lower case.
std::string SystemReason(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

std::string OpenFailure(const std::string& fileName, int error) {
  return "The file cannot be opened for writing: " + fileName + " (" + SystemReason(error) + ")";
}

constexpr const char kTaken[] = "The file name is taken: ";

std::string Taken(const std::string& fileName, const char* what) {
  return kTaken + fileName + " (" + what + ")";
}

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

bool ReadAt(int fd, int64_t offset, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr size_t kTsPacket = 188;

// The PIDs of the program tables the PAT at the start names: their sections start packets
// too, but are no PES.
std::set<uint32_t> ProgramTablePids(int fd, int64_t size) {
  std::set<uint32_t> pids;
  uint8_t packet[kTsPacket];
  for (int64_t offset = 0; offset + static_cast<int64_t>(kTsPacket) <= size && offset < 64 * int64_t{kTsPacket};
       offset += kTsPacket) {
    if (!ReadAt(fd, offset, packet, kTsPacket) || packet[0] != 0x47) break;
    const uint32_t pid = ((packet[1] & 0x1Fu) << 8) | packet[2];
    if (pid != 0 || !(packet[1] & 0x40)) continue;
    size_t at = 4;
    if (packet[3] & 0x20) at += 1 + packet[4];
    if (at >= kTsPacket) continue;
    at += 1 + packet[at];  // pointer field
    if (at + 8 > kTsPacket || packet[at] != 0) continue;
    const size_t sectionLength = ((packet[at + 1] & 0x0Fu) << 8) | packet[at + 2];
    const size_t end = std::min(kTsPacket, at + 3 + sectionLength - 4);
    for (size_t entry = at + 8; entry + 4 <= end; entry += 4)
      if ((packet[entry] | packet[entry + 1]) != 0) pids.insert(((packet[entry + 2] & 0x1Fu) << 8) | packet[entry + 3]);
    if (!pids.empty()) break;
  }
  return pids;
}

// MPEG-TS as the muxer writes it, every PES in one run of packets: the file ends before the
// packet that starts its last PES, whose rest the failure took.
int64_t TrimTransportStream(int fd, int64_t size) {
  const std::set<uint32_t> tables = ProgramTablePids(fd, size);
  constexpr size_t kChunkPackets = 4096;
  std::vector<uint8_t> chunk(kChunkPackets * kTsPacket);
  int64_t packets = size / static_cast<int64_t>(kTsPacket);
  while (packets > 0) {
    const int64_t first = packets > static_cast<int64_t>(kChunkPackets) ? packets - kChunkPackets : 0;
    const size_t count = static_cast<size_t>(packets - first);
    if (!ReadAt(fd, first * static_cast<int64_t>(kTsPacket), chunk.data(), count * kTsPacket)) return -1;
    for (size_t i = count; i-- > 0;) {
      const uint8_t* p = chunk.data() + i * kTsPacket;
      const uint32_t pid = ((p[1] & 0x1Fu) << 8) | p[2];
      if (p[0] == 0x47 && (p[1] & 0x40) && pid != 0 && pid != 0x1FFF && tables.count(pid) == 0)
        return (first + static_cast<int64_t>(i)) * static_cast<int64_t>(kTsPacket);
    }
    packets = first;
  }
  return 0;
}

// Where the last whole top-level box of an MP4 file ends; a fragment index ("moof") there
// without the samples after it does not count.
int64_t Mp4BoxesEnd(int fd, int64_t size) {
  int64_t offset = 0, moofAt = -1;
  while (offset + 8 <= size) {
    uint8_t header[16];
    if (!ReadAt(fd, offset, header, 8)) return -1;
    uint64_t boxSize = Be32(header);
    if (boxSize == 1) {
      if (offset + 16 > size || !ReadAt(fd, offset, header, 16)) break;
      boxSize = (uint64_t{Be32(header + 8)} << 32) | Be32(header + 12);
    } else if (boxSize == 0) {
      boxSize = static_cast<uint64_t>(size - offset);
    }
    if (boxSize < 8 || boxSize > static_cast<uint64_t>(size - offset)) break;
    moofAt = std::memcmp(header + 4, "moof", 4) == 0 ? offset : -1;
    offset += static_cast<int64_t>(boxSize);
  }
  return moofAt >= 0 ? moofAt : offset;
}

// A fragmented MP4 file ends after its last fragment (a "moof" box and the "mdat" box after
// it) that is there whole; without any whole fragment nothing of it can be played.
int64_t TrimFragmentedMp4(int fd, int64_t size) {
  int64_t offset = 0, wholeEnd = 0;
  bool afterMoof = false, fragmented = false;
  while (offset + 8 <= size) {
    uint8_t header[16];
    if (!ReadAt(fd, offset, header, 8)) return -1;
    uint64_t boxSize = Be32(header);
    const std::string type(reinterpret_cast<const char*>(header + 4), 4);
    if (boxSize == 1) {
      if (offset + 16 > size || !ReadAt(fd, offset, header, 16)) break;
      boxSize = (uint64_t{Be32(header + 8)} << 32) | Be32(header + 12);
    } else if (boxSize == 0) {
      boxSize = static_cast<uint64_t>(size - offset);
    }
    if (boxSize < 8 || boxSize > static_cast<uint64_t>(size - offset)) break;
    if (type == "moof") {
      fragmented = true;
      afterMoof = true;
    } else if (type == "mdat") {
      // Samples before any index: a file that is not fragmented, which trimming cannot mend.
      if (!fragmented) return size;
      if (afterMoof) wholeEnd = offset + static_cast<int64_t>(boxSize);
      afterMoof = false;
    }
    offset += static_cast<int64_t>(boxSize);
  }
  return fragmented ? wholeEnd : size;
}

}  // namespace

std::string ClaimRecordFile(const std::string& fileName) {
  struct stat info {};
  if (::lstat(fileName.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return Taken(fileName, "a link");
    if (S_ISDIR(info.st_mode)) return OpenFailure(fileName, EISDIR);
    // A pipe or a device is written as it is: nothing of it is truncated.
    if (!S_ISREG(info.st_mode)) return std::string();
    if (!MadeHere(info)) return Taken(fileName, "a file the recording did not make");
    if (::unlink(fileName.c_str()) != 0 && errno != ENOENT) return OpenFailure(fileName, errno);
  } else if (errno != ENOENT) {
    return OpenFailure(fileName, errno);
  }
  FileHandle file(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.Get() < 0) {
    // Planted between the look and the creation.
    if (errno == EEXIST || errno == ELOOP) return Taken(fileName, "made by someone else meanwhile");
    return OpenFailure(fileName, errno);
  }
  struct stat made {};
  if (::fstat(file.Get(), &made) == 0) {
    std::lock_guard<std::mutex> lock(MadeLock);
    MadeFiles().insert({made.st_dev, made.st_ino});
  }
  return std::string();
}

bool IsTakenNameError(const std::string& error) { return error.rfind(kTaken, 0) == 0; }

void ReleaseRecordFile(const std::string& fileName) {
  struct stat info {};
  if (::lstat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 && MadeHere(info))
    ::unlink(fileName.c_str());
}

std::string FragmentFileName(const std::string& pattern, uint32_t index) {
  // The pattern holds exactly one integer conversion (checked when the plan was made).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::snprintf(nullptr, 0, pattern.c_str(), index);
  if (length < 0) return pattern;
  std::string name(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(name.data(), name.size(), pattern.c_str(), index);
#pragma GCC diagnostic pop
  name.resize(static_cast<size_t>(length));
  return name;
}

std::string RecordFileGoneReason(const std::string& fileName, bool folderOnly) {
  std::string path = fileName;
  if (folderOnly) {
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return std::string();
  const int error = errno;
  return error == ENOENT || error == ENOTDIR ? SystemReason(error) : std::string();
}

bool RecordFileIsWhole(const std::string& fileName) {
  FileHandle file(::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const int64_t size = info.st_size;
  uint8_t head[kTsPacket + 1] = {};
  if (size < 8 || !ReadAt(file.Get(), 0, head, 8)) return true;
  if (std::memcmp(head + 4, "ftyp", 4) == 0) {
    // Only the top-level boxes are walked: a finished file ends after a whole box.
    return Mp4BoxesEnd(file.Get(), size) == size;
  }
  if (head[0] == 0x47 && size > static_cast<int64_t>(kTsPacket) && ReadAt(file.Get(), kTsPacket, head + kTsPacket, 1) &&
      head[kTsPacket] == 0x47)
    return size % static_cast<int64_t>(kTsPacket) == 0;
  return true;
}

int64_t TrimFailedRecordFile(const std::string& fileName) {
  FileHandle file(::open(fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (file.Get() < 0) return -1;
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) return info.st_size;
  const int64_t size = info.st_size;
  uint8_t head[kTsPacket + 1] = {};
  if (size < 8 || !ReadAt(file.Get(), 0, head, 8)) return size;
  int64_t whole = size;
  if (std::memcmp(head + 4, "ftyp", 4) == 0) {
    whole = TrimFragmentedMp4(file.Get(), size);
  } else if (head[0] == 0x47 && (size < static_cast<int64_t>(kTsPacket) + 1 ||
                                 (ReadAt(file.Get(), kTsPacket, head + kTsPacket, 1) && head[kTsPacket] == 0x47))) {
    whole = TrimTransportStream(file.Get(), size);
  }
  if (whole < 0) return -1;
  if (whole < size && ::ftruncate(file.Get(), static_cast<off_t>(whole)) != 0) return size;
  return whole;
}

}  // namespace flumari
