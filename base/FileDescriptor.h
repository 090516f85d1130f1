// An owned file descriptor, closed on every path, and whole-range reads at an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace flumari::base {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

// Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
bool ReadFullyAt(int fd, uint64_t offset, uint8_t* data, size_t size);

}  // namespace flumari::base
