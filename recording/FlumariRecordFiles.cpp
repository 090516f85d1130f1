// Making, watching and trimming the files a recording writes.
#include "recording/FlumariRecordFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/FileDescriptor.h"
#include "recording/FlumariMp4Boxes.h"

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

constexpr size_t kTsPacket = 188;
// PIDs below this carry the system's tables (PAT, SDT, ...), which a muxer may put amid a PES.
constexpr uint32_t kFirstStreamPid = 0x20;

// The PIDs of the program tables the PAT at the start names: their sections start packets
// too, but are no PES.
std::set<uint32_t> ProgramTablePids(int fd, int64_t size) {
  std::set<uint32_t> pids;
  uint8_t packet[kTsPacket];
  for (int64_t offset = 0; offset + static_cast<int64_t>(kTsPacket) <= size && offset < 64 * int64_t{kTsPacket};
       offset += kTsPacket) {
    if (!base::ReadFullyAt(fd, offset, packet, kTsPacket) || packet[0] != 0x47) break;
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

// Near the start of a file: whether every elementary stream of the file has begun a PES before
// `cut` (a stream without one cannot even be found by a reader). Far into a file they have.
bool EveryStreamBefore(int fd, int64_t size, const std::set<uint32_t>& tables, int64_t cut) {
  constexpr int64_t kLookedAt = 2 * 1024 * 1024;
  if (cut > kLookedAt) return true;
  std::vector<uint8_t> data(static_cast<size_t>(std::min(size, kLookedAt + int64_t{kTsPacket})));
  if (!base::ReadFullyAt(fd, 0, data.data(), data.size())) return false;
  std::set<uint32_t> streams, begun;
  for (size_t at = 0; at + kTsPacket <= data.size(); at += kTsPacket) {
    const uint8_t* p = data.data() + at;
    const uint32_t pid = ((p[1] & 0x1Fu) << 8) | p[2];
    if (p[0] != 0x47 || pid < kFirstStreamPid || pid == 0x1FFF || tables.count(pid) != 0 || !(p[3] & 0x10)) continue;
    streams.insert(pid);
    if ((p[1] & 0x40) && static_cast<int64_t>(at) < cut) begun.insert(pid);
  }
  return !begun.empty() && begun.size() == streams.size();
}

// MPEG-TS as the muxer writes it, every PES in one run of packets: the file ends before the
// packet that starts its last PES, whose rest the failure took.
int64_t TrimTransportStream(int fd, int64_t size) {
  const std::set<uint32_t> tables = ProgramTablePids(fd, size);
  constexpr size_t kChunkPackets = 4096;
  std::vector<uint8_t> chunk(kChunkPackets * kTsPacket);
  int64_t packets = size / static_cast<int64_t>(kTsPacket);
  int64_t cut = -1;
  while (packets > 0) {
    const int64_t first = packets > static_cast<int64_t>(kChunkPackets) ? packets - kChunkPackets : 0;
    const size_t count = static_cast<size_t>(packets - first);
    if (!base::ReadFullyAt(fd, first * static_cast<int64_t>(kTsPacket), chunk.data(), count * kTsPacket)) return -1;
    for (size_t i = count; i-- > 0;) {
      const uint8_t* p = chunk.data() + i * kTsPacket;
      const uint32_t pid = ((p[1] & 0x1Fu) << 8) | p[2];
      if (p[0] != 0x47 || !(p[1] & 0x40) || pid < kFirstStreamPid || pid == 0x1FFF || tables.count(pid) != 0) continue;
      const int64_t at = (first + static_cast<int64_t>(i)) * static_cast<int64_t>(kTsPacket);
      // The cut is at the last PES start; a whole PES must come before it.
      if (cut >= 0) return EveryStreamBefore(fd, size, tables, cut) ? cut : 0;
      cut = at;
    }
    packets = first;
  }
  return 0;
}

// Where the last whole top-level box of an MP4 file ends; a fragment index ("moof") there
// without the samples after it does not count.
int64_t Mp4BoxesEnd(int fd, int64_t size) {
  uint64_t offset = 0;
  int64_t moofAt = -1;
  TMp4TopBox box;
  for (TMp4BoxRead read; (read = ReadMp4TopBox(fd, offset, static_cast<uint64_t>(size), box)) != TMp4BoxRead::End;
       offset += box.Size) {
    if (read == TMp4BoxRead::Failed) return -1;
    moofAt = box.Is("moof") ? static_cast<int64_t>(offset) : -1;
  }
  return moofAt >= 0 ? moofAt : static_cast<int64_t>(offset);
}

// A fragmented MP4 file ends after its last fragment (a "moof" box and the "mdat" box after
// it) that is there whole; without any whole fragment nothing of it can be played.
int64_t TrimFragmentedMp4(int fd, int64_t size) {
  uint64_t offset = 0;
  int64_t wholeEnd = 0;
  bool afterMoof = false, fragmented = false;
  TMp4TopBox box;
  for (TMp4BoxRead read; (read = ReadMp4TopBox(fd, offset, static_cast<uint64_t>(size), box)) != TMp4BoxRead::End;
       offset += box.Size) {
    if (read == TMp4BoxRead::Failed) return -1;
    if (box.Is("moof")) {
      fragmented = true;
      afterMoof = true;
    } else if (box.Is("mdat")) {
      // Samples before any index: a file that is not fragmented, which trimming cannot mend.
      if (!fragmented) return size;
      if (afterMoof) wholeEnd = static_cast<int64_t>(offset + box.Size);
      afterMoof = false;
    }
  }
  return fragmented ? wholeEnd : size;
}

// One EBML element head of a Matroska file: its id, where its size field and its data are,
// and its size (kUnknownSize when it runs to its end).
struct EbmlHead {
  uint32_t Id = 0;
  int64_t SizeAt = 0;
  int SizeLength = 0;
  int64_t DataAt = 0;
  uint64_t Size = 0;
};
constexpr uint64_t kUnknownSize = UINT64_MAX;
constexpr uint32_t kSegmentId = 0x18538067, kClusterId = 0x1F43B675, kSimpleBlockId = 0xA3, kBlockGroupId = 0xA0;

bool ReadEbmlHead(int fd, int64_t offset, int64_t size, EbmlHead& head) {
  uint8_t bytes[12] = {};
  const int64_t available = std::min<int64_t>(12, size - offset);
  if (available < 2 || !base::ReadFullyAt(fd, offset, bytes, static_cast<size_t>(available))) return false;
  int idLength = 1;
  while (idLength <= 4 && !(bytes[0] & (0x80 >> (idLength - 1)))) ++idLength;
  if (idLength > 4 || idLength >= available) return false;
  head.Id = 0;
  for (int i = 0; i < idLength; ++i) head.Id = (head.Id << 8) | bytes[i];
  const uint8_t first = bytes[idLength];
  int sizeLength = 1;
  while (sizeLength <= 8 && !(first & (0x80 >> (sizeLength - 1)))) ++sizeLength;
  if (sizeLength > 8 || idLength + sizeLength > available) return false;
  uint64_t value = first & (0xFF >> sizeLength);
  bool allOnes = value == (0xFFu >> sizeLength);
  for (int i = 1; i < sizeLength; ++i) {
    value = (value << 8) | bytes[idLength + i];
    allOnes = allOnes && bytes[idLength + i] == 0xFF;
  }
  head.SizeAt = offset + idLength;
  head.SizeLength = sizeLength;
  head.DataAt = offset + idLength + sizeLength;
  head.Size = allOnes ? kUnknownSize : value;
  return true;
}

// Writes `value` into a size field of `length` bytes (the value fits: it only shrinks).
bool WriteEbmlSize(int fd, int64_t at, int length, uint64_t value) {
  uint8_t bytes[8];
  for (int i = length - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<uint8_t>(value & 0xFF);
  bytes[0] |= static_cast<uint8_t>(0x80 >> (length - 1));
  return ::pwrite(fd, bytes, static_cast<size_t>(length), static_cast<off_t>(at)) == length;
}

// Matroska and WebM: the file ends after its last whole block. A cluster cut short gets the
// size of what is left of it, and the segment the size of what is left of the file.
int64_t TrimMatroska(int fd, int64_t size) {
  EbmlHead head;
  if (!ReadEbmlHead(fd, 0, size, head) || head.Size == kUnknownSize) return size;
  EbmlHead segment;
  if (!ReadEbmlHead(fd, head.DataAt + static_cast<int64_t>(head.Size), size, segment) || segment.Id != kSegmentId)
    return size;
  const int64_t segmentEnd =
      segment.Size == kUnknownSize ? size : std::min<int64_t>(size, segment.DataAt + static_cast<int64_t>(segment.Size));
  int64_t offset = segment.DataAt, whole = -1;
  EbmlHead cutCluster;
  bool clusterCut = false;
  while (offset < segmentEnd) {
    EbmlHead child;
    if (!ReadEbmlHead(fd, offset, segmentEnd, child)) break;
    const bool complete = child.Size != kUnknownSize && child.DataAt + static_cast<int64_t>(child.Size) <= segmentEnd;
    if (complete) {
      offset = child.DataAt + static_cast<int64_t>(child.Size);
      if (child.Id == kClusterId) whole = offset;
      continue;
    }
    if (child.Id != kClusterId) break;
    // The cluster the failure cut: its blocks up to the last whole one.
    int64_t inner = child.DataAt, lastBlockEnd = -1;
    while (inner < segmentEnd) {
      EbmlHead element;
      if (!ReadEbmlHead(fd, inner, segmentEnd, element) || element.Size == kUnknownSize ||
          element.DataAt + static_cast<int64_t>(element.Size) > segmentEnd || element.Id == kClusterId)
        break;
      inner = element.DataAt + static_cast<int64_t>(element.Size);
      if (element.Id == kSimpleBlockId || element.Id == kBlockGroupId) lastBlockEnd = inner;
    }
    if (lastBlockEnd > 0) {
      whole = lastBlockEnd;
      cutCluster = child;
      clusterCut = true;
    }
    break;
  }
  if (whole <= 0) return 0;
  if (whole == size && !clusterCut) return size;
  if (clusterCut && !WriteEbmlSize(fd, cutCluster.SizeAt, cutCluster.SizeLength,
                                   static_cast<uint64_t>(whole - cutCluster.DataAt)))
    return -1;
  if (!WriteEbmlSize(fd, segment.SizeAt, segment.SizeLength, static_cast<uint64_t>(whole - segment.DataAt))) return -1;
  return whole;
}

}  // namespace

namespace {

std::mutex MadeHookLock;
std::function<void(const std::string&)>& MadeHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

constexpr const char kFdLinks[] = "/proc/self/fd/";

}  // namespace

void SetRecordFileMadeHook(std::function<void(const std::string& fileName)> hook) {
  std::lock_guard<std::mutex> lock(MadeHookLock);
  MadeHook() = std::move(hook);
}

std::string TMadeRecordFile::SinkLocation() const {
  return Held() ? kFdLinks + std::to_string(fd_.Get()) : name_;
}

std::string ClaimRecordFile(const std::string& fileName, TMadeRecordFile& made) {
  made = TMadeRecordFile(fileName, -1);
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
  const int fd =
      ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Planted between the look and the creation.
    if (errno == EEXIST || errno == ELOOP) return Taken(fileName, "made by someone else meanwhile");
    return OpenFailure(fileName, errno);
  }
  TMadeRecordFile file(fileName, fd);
  struct stat created {};
  if (::fstat(fd, &created) == 0) {
    std::lock_guard<std::mutex> lock(MadeLock);
    MadeFiles().insert({created.st_dev, created.st_ino});
  }
  made = std::move(file);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(MadeHookLock);
    hook = MadeHook();
  }
  if (hook) hook(fileName);
  return std::string();
}

void TRecordSinkFiles::Keep(TMadeRecordFile file) {
  if (!file.Held()) return;
  std::lock_guard<std::mutex> lock(lock_);
  files_.push_back(std::move(file));
}

std::string TRecordSinkFiles::FileName(const std::string& location) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const TMadeRecordFile& file : files_)
    if (file.SinkLocation() == location) return file.FileName();
  return location;
}

std::string TRecordSinkFiles::NameFiles(std::string text) const {
  std::lock_guard<std::mutex> lock(lock_);
  size_t from = 0;
  for (size_t at; (at = text.find(kFdLinks, from)) != std::string::npos;) {
    size_t end = at + sizeof kFdLinks - 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    from = end;
    const std::string location = text.substr(at, end - at);
    for (const TMadeRecordFile& file : files_)
      if (file.SinkLocation() == location) {
        text.replace(at, location.size(), file.FileName());
        from = at + file.FileName().size();
        break;
      }
  }
  return text;
}

void TRecordSinkFiles::Close(const std::string& location) {
  std::lock_guard<std::mutex> lock(lock_);
  std::erase_if(files_,
                [&](const TMadeRecordFile& file) { return file.SinkLocation() == location; });
}

size_t TRecordSinkFiles::Count() const {
  std::lock_guard<std::mutex> lock(lock_);
  return files_.size();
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
  base::FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const int64_t size = info.st_size;
  uint8_t head[kTsPacket + 1] = {};
  if (size < 8 || !base::ReadFullyAt(file.Get(), 0, head, 8)) return true;
  if (std::memcmp(head + 4, "ftyp", 4) == 0) {
    // Only the top-level boxes are walked: a finished file ends after a whole box.
    return Mp4BoxesEnd(file.Get(), size) == size;
  }
  if (head[0] == 0x47 && size > static_cast<int64_t>(kTsPacket) && base::ReadFullyAt(file.Get(), kTsPacket, head + kTsPacket, 1) &&
      head[kTsPacket] == 0x47)
    return size % static_cast<int64_t>(kTsPacket) == 0;
  return true;
}

int64_t TrimFailedRecordFile(const std::string& fileName) {
  base::FileDescriptor file(::open(fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (file.Get() < 0) return -1;
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) return info.st_size;
  const int64_t size = info.st_size;
  uint8_t head[kTsPacket + 1] = {};
  if (size < 8 || !base::ReadFullyAt(file.Get(), 0, head, 8)) return size;
  int64_t whole = size;
  if (std::memcmp(head + 4, "ftyp", 4) == 0) {
    whole = TrimFragmentedMp4(file.Get(), size);
  } else if (head[0] == 0x47 && (size < static_cast<int64_t>(kTsPacket) + 1 ||
                                 (base::ReadFullyAt(file.Get(), kTsPacket, head + kTsPacket, 1) && head[kTsPacket] == 0x47))) {
    whole = TrimTransportStream(file.Get(), size);
  } else if (head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3) {
    whole = TrimMatroska(file.Get(), size);
  }
  if (whole < 0) return -1;
  if (whole < size && ::ftruncate(file.Get(), static_cast<off_t>(whole)) != 0) return size;
  return whole;
}

}  // namespace flumari
