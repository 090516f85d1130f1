/*
 * Hands descriptor ownership over on a move and reads ranges with pread, which leaves the file
 * position alone.
 */
#include "base/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace flumari::base {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileDescriptor::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ReadFullyAt(int fd, uint64_t offset, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // pread may return less than asked: after 300 of 1000 bytes, the next call wants 700 at offset
    // + 300.
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace flumari::base
