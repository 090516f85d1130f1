/*
 * Compares a file's size with the extents its ELF headers claim, before anything is mapped.
 * SharedObjectDefect reads the ELF header, then raises one running maximum, needed, for the
 * program header table, the section header table and finally the segments. The tables are checked
 * against the size before the segment table is loaded, so the vector and the read are sized by a
 * table that fits the file. An empty result means either that nothing is missing or that this
 * check has no say.
 */
#include "runtime/FlumariLibraryFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/FlumariError.h"

namespace flumari {

namespace {

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : Fd(fd) {}
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  ~TFileDescriptor() {
    if (Fd >= 0) close(Fd);
  }
  int get() const { return Fd; }

 private:
  int Fd;
};

// True means the whole buffer was filled: short reads are continued, and end of file before that
// counts as failure.
bool ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t done = pread(fd, bytes, size, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<size_t>(done);
    offset += done;
  }
  return true;
}

std::string Truncated(uint64_t size, uint64_t needed) {
  return Format("the file is truncated (%llu bytes, its headers describe %llu)",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(needed));
}

}  // namespace

std::string SharedObjectDefect(const std::string& file) {
  TFileDescriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::string();  // the loader reports why it cannot open it
  struct stat status {};
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::string();
  const uint64_t size = static_cast<uint64_t>(status.st_size);

  Elf64_Ehdr header{};
  if (size < sizeof header || !ReadAt(fd.get(), &header, sizeof header, 0)) return std::string();
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return std::string();

  uint64_t needed = sizeof header;
  auto need = [&needed](uint64_t offset, uint64_t length) {
    // Offsets near the top of the range describe no file the loader could map either.
    const uint64_t end = offset + length;
    // An unsigned sum that wraps comes out below its start: offset 2^64 - 16 plus 32 gives 16, so
    // needed becomes UINT64_MAX and exceeds the file size.
    needed = std::max(needed, end < offset ? UINT64_MAX : end);
  };
  // Widened first, because two 16-bit factors would be multiplied as int, and 65535 * 65535
  // overflows that.
  need(header.e_phoff, uint64_t(header.e_phnum) * header.e_phentsize);
  need(header.e_shoff, uint64_t(header.e_shnum) * header.e_shentsize);
  if (needed > size) return Truncated(size, needed);

  if (header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum > 0) {
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!ReadAt(fd.get(), segments.data(), segments.size() * sizeof(Elf64_Phdr),
                static_cast<off_t>(header.e_phoff)))
      return Truncated(size, needed);
    for (const Elf64_Phdr& segment : segments) need(segment.p_offset, segment.p_filesz);
    if (needed > size) return Truncated(size, needed);
  }
  return std::string();
}

}  // namespace flumari
