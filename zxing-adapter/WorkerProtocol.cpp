#include "WorkerProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace flumari::zxing_adapter {

namespace {

constexpr uint32_t RequestMagic = 0x5a58520a;  // "ZXR\n"
constexpr uint32_t ReplyMagic = 0x5a58410a;    // "ZXA\n"
constexpr uint32_t MaxText = 1u << 20;
constexpr int64_t MaxPixels = int64_t(1) << 30;

// The time left until `deadline`; -1 (no limit) for a negative timeout.
int LeftMs(int timeoutMs, std::chrono::steady_clock::time_point deadline) {
  if (timeoutMs < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
  return int(std::max<int64_t>(left, 0));
}

// Waits until `fd` can be read or written; false on a time-out or an error.
bool Ready(int fd, short events, int timeoutMs, std::chrono::steady_clock::time_point deadline) {
  if (timeoutMs < 0) return true;
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, LeftMs(timeoutMs, deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Writes all of `data`; a negative timeout waits without limit (a stopped peer's full
// socket would otherwise block the writer for good).
bool WriteAll(int fd, const void* data, size_t size, int timeoutMs = -1) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    if (!Ready(fd, POLLOUT, timeoutMs, deadline)) return false;
    // No SIGPIPE when the worker has died: the caller sees false instead.
    const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL | (timeoutMs >= 0 ? MSG_DONTWAIT : 0));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

// Reads exactly `size` bytes; a negative timeout waits without limit.
bool ReadAll(int fd, void* data, size_t size, int timeoutMs = -1) {
  auto* bytes = static_cast<uint8_t*>(data);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    if (!Ready(fd, POLLIN, timeoutMs, deadline)) return false;
    const ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

template <class T>
void Put(std::vector<uint8_t>& buffer, const T& value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  buffer.insert(buffer.end(), bytes, bytes + sizeof value);
}

void PutText(std::vector<uint8_t>& buffer, const std::string& text) {
  Put(buffer, uint32_t(text.size()));
  buffer.insert(buffer.end(), text.begin(), text.end());
}

template <class T>
bool Get(int fd, T& value, int timeoutMs) {
  return ReadAll(fd, &value, sizeof value, timeoutMs);
}

bool GetText(int fd, std::string& text, int timeoutMs) {
  uint32_t size = 0;
  if (!Get(fd, size, timeoutMs) || size > MaxText) return false;
  text.resize(size);
  return size == 0 || ReadAll(fd, text.data(), size, timeoutMs);
}

}  // namespace

bool SendRequest(int fd, const ReadRequest& request, int timeoutMs) {
  std::vector<uint8_t> header;
  Put(header, RequestMagic);
  Put(header, request.Width);
  Put(header, request.Height);
  Put(header, request.Formats);
  Put(header, uint8_t(request.TryHarder));
  Put(header, uint8_t(request.TryRotate));
  Put(header, uint8_t(request.TryDownscale));
  Put(header, uint8_t(request.SingleLinear));
  return WriteAll(fd, header.data(), header.size(), timeoutMs) &&
         WriteAll(fd, request.Picture(), size_t(request.Width) * size_t(request.Height), timeoutMs);
}

bool ReceiveRequest(int fd, ReadRequest& request) {
  uint32_t magic = 0;
  uint8_t harder = 0, rotate = 0, downscale = 0, single = 0;
  if (!Get(fd, magic, -1) || magic != RequestMagic || !Get(fd, request.Width, -1) ||
      !Get(fd, request.Height, -1) || !Get(fd, request.Formats, -1) || !Get(fd, harder, -1) ||
      !Get(fd, rotate, -1) || !Get(fd, downscale, -1) || !Get(fd, single, -1))
    return false;
  if (request.Width <= 0 || request.Height <= 0 || int64_t(request.Width) * request.Height > MaxPixels)
    return false;
  request.TryHarder = harder != 0;
  request.TryRotate = rotate != 0;
  request.TryDownscale = downscale != 0;
  request.SingleLinear = single != 0;
  request.Pixels.resize(size_t(request.Width) * size_t(request.Height));
  return ReadAll(fd, request.Pixels.data(), request.Pixels.size());
}

bool SendReply(int fd, const std::vector<FoundCode>& codes, const std::string& error) {
  std::vector<uint8_t> buffer;
  Put(buffer, ReplyMagic);
  PutText(buffer, error);
  Put(buffer, uint32_t(codes.size()));
  for (const FoundCode& code : codes) {
    Put(buffer, code.Format);
    Put(buffer, code.Position);
    PutText(buffer, code.Text);
  }
  return WriteAll(fd, buffer.data(), buffer.size());
}

bool ReceiveReply(int fd, int timeoutMs, std::vector<FoundCode>& codes, std::string& error) {
  uint32_t magic = 0, count = 0;
  if (!Get(fd, magic, timeoutMs) || magic != ReplyMagic || !GetText(fd, error, timeoutMs) ||
      !Get(fd, count, timeoutMs) || count > 4096)
    return false;
  codes.resize(count);
  for (FoundCode& code : codes)
    if (!Get(fd, code.Format, timeoutMs) || !Get(fd, code.Position, timeoutMs) ||
        !GetText(fd, code.Text, timeoutMs))
      return false;
  return true;
}

}  // namespace flumari::zxing_adapter
