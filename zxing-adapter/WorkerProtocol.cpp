/*
 * Carries read requests and replies over a socket as raw fields in a fixed order, without names or
 * padding between them. SendRequest pairs with ReceiveRequest, and SendReply with ReplyParser,
 * which ReceiveReply feeds from the socket. Values travel in the machine's own byte order and
 * struct layout, so both ends must be built alike, and a change to a field has to be made on both
 * sides. A false or failed result leaves the stream at an unknown position, so the connection
 * cannot be used for another message.
 */
#include "WorkerProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace flumari::zxing_adapter {

namespace {

constexpr uint32_t RequestMagic = 0x5a58520a;  // "ZXR\n"
constexpr uint32_t ReplyMagic = 0x5a58410a;    // "ZXA\n"
// Applies to the error message and to each code's text: 1048576 bytes.
constexpr uint32_t MaxText = 1u << 20;
constexpr uint32_t MaxCodes = 4096;
// 32768 x 32768 is exactly the limit and still accepted.
constexpr int64_t MaxPixels = int64_t(1) << 30;

// The time left until `deadline`; -1 (no limit) for a negative timeout.
int LeftMs(int timeoutMs, std::chrono::steady_clock::time_point deadline) {
  if (timeoutMs < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
  // Clamped at 0 because poll takes a negative time as no limit, which would turn a passed
  // deadline into an endless wait.
  return int(std::max<int64_t>(left, 0));
}

// Waits until `fd` can be read or written; false on a time-out or an error.
bool Ready(int fd, short events, int timeoutMs, std::chrono::steady_clock::time_point deadline) {
  // Without a limit there is nothing to poll for: the blocking send or read that follows does the
  // waiting.
  if (timeoutMs < 0) return true;
  for (;;) {
    pollfd p{fd, events, 0};
    // The time left is worked out anew on each turn, so signals cannot stretch the wait.
    const int ready = poll(&p, 1, LeftMs(timeoutMs, deadline));
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up also counts as ready; the send or read that follows then reports it.
    return ready > 0;
  }
}

// Writes all of `data`; a negative timeout waits without limit (a stopped peer's full
// socket would otherwise block the writer for good).
bool WriteAll(int fd, const void* data, size_t size, int timeoutMs = -1) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Set once for the whole buffer, so partial writes share one time limit. It is not used when the
  // timeout is negative.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    if (!Ready(fd, POLLOUT, timeoutMs, deadline)) return false;
    // No SIGPIPE when the worker has died: the caller sees false instead.
    const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL | (timeoutMs >= 0 ? MSG_DONTWAIT : 0));
    // With MSG_DONTWAIT a full socket answers EAGAIN; the loop then waits in Ready again under the
    // same deadline.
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
    // 0 means the peer has closed the connection, even if part of the data had arrived.
    if (n <= 0) return false;
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

// Copies the object's bytes as they are, so T must be trivially copyable. The argument's type
// fixes the width on the wire, hence the explicit casts at the calls.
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

}  // namespace

// The fields must go out in the order in which ReceiveRequest gets them. The picture is sent
// straight from its own memory, as Width x Height bytes without row gaps. Header and picture each
// have the full timeout.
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

// Waits without limit, since a worker sits idle between requests. False covers a closed socket, a
// wrong start and a bad size alike, and ends the worker's loop.
bool ReceiveRequest(int fd, ReadRequest& request) {
  uint32_t magic = 0;
  uint8_t harder = 0, rotate = 0, downscale = 0, single = 0;
  if (!Get(fd, magic, -1) || magic != RequestMagic || !Get(fd, request.Width, -1) ||
      !Get(fd, request.Height, -1) || !Get(fd, request.Formats, -1) || !Get(fd, harder, -1) ||
      !Get(fd, rotate, -1) || !Get(fd, downscale, -1) || !Get(fd, single, -1))
    return false;
  // Checked before the resize so that the size from the wire cannot ask for more than MaxPixels
  // bytes. The product is taken in 64 bits because two ints could overflow.
  if (request.Width <= 0 || request.Height <= 0 || int64_t(request.Width) * request.Height > MaxPixels)
    return false;
  request.TryHarder = harder != 0;
  request.TryRotate = rotate != 0;
  request.TryDownscale = downscale != 0;
  request.SingleLinear = single != 0;
  request.Pixels.resize(size_t(request.Width) * size_t(request.Height));
  return ReadAll(fd, request.Pixels.data(), request.Pixels.size());
}

// Order: magic, error size and text, code count, then format, position, text size and text for
// each code. An empty text is just its size of 0.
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

// The limit grows with the picture: 640 x 480 gives 262144 + 153600 = 415744 bytes. A negative
// pixel count is taken as 0.
size_t MaxReplyBytes(int64_t pixels) {
  // Room for the error message and the fixed part of every code besides the texts.
  return size_t(256 << 10) + size_t(std::max<int64_t>(pixels, 0) / 2);
}

ReplyParser::ReplyParser(size_t maxBytes) : maxBytes_(maxBytes) { Expect(Field::Magic, sizeof(uint32_t)); }

void ReplyParser::Fail(std::string fault) { fault_ = std::move(fault); }

// Sets up the next field, after checking it against what is left of the limit, so an oversized
// claim fails before its bytes are collected. With a limit of 100 and 90 taken, 10 more bytes pass
// and 11 fail. The std::min keeps the unsigned subtraction from wrapping.
void ReplyParser::Expect(Field field, size_t bytes) {
  if (bytes > maxBytes_ - std::min(taken_, maxBytes_)) {
    Fail("it is larger than " + std::to_string(maxBytes_) + " bytes");
    return;
  }
  kind_ = field;
  need_ = bytes;
  field_.clear();
}

// Runs after the count and after each finished code, so a count of 0 completes the reply at once.
void ReplyParser::NextCode() {
  if (Codes.size() == count_)
    complete_ = true;
  else
    Expect(Field::Format, sizeof(uint32_t));
}

// Chunks may cut fields anywhere: a 4-byte field arriving as 3 bytes and 1 byte is gathered in
// `field_` and taken when full. Returns less than `size` when the reply ends inside the chunk.
size_t ReplyParser::Feed(const uint8_t* data, size_t size) {
  size_t used = 0;
  while (used < size && !Done()) {
    const size_t part = std::min(size - used, need_ - field_.size());
    field_.append(reinterpret_cast<const char*>(data + used), part);
    used += part;
    if (field_.size() == need_) Take();
  }
  return used;
}

void ReplyParser::Take() {
  // Counted before the switch because Expect measures the next field against `taken_`.
  taken_ += need_;
  uint32_t number = 0;
  // A 4-byte text is also copied into `number`, but the text cases do not look at it.
  if (need_ == sizeof number) std::memcpy(&number, field_.data(), sizeof number);
  switch (kind_) {
    case Field::Magic:
      if (number != ReplyMagic) return Fail("it does not start as a reply");
      return Expect(Field::ErrorSize, sizeof(uint32_t));
    case Field::ErrorSize:
      if (number > MaxText) return Fail("its error message claims " + std::to_string(number) + " bytes");
      // An empty text is skipped, not expected: Feed acts only on arriving bytes, so an empty
      // field at the end of a reply would never be taken.
      if (number == 0) return Expect(Field::Count, sizeof(uint32_t));
      return Expect(Field::ErrorText, number);
    case Field::ErrorText:
      Error = field_;
      return Expect(Field::Count, sizeof(uint32_t));
    case Field::Count: {
      // Each code takes at least its format, position and text size.
      constexpr size_t leastPerCode = sizeof(uint32_t) * 2 + sizeof(ZXing_Position);
      // The first test bounds `number`, so the product cannot overflow, and Expect has kept
      // `taken_` within the limit, so the subtraction cannot wrap.
      if (number > MaxCodes || size_t(number) * leastPerCode > maxBytes_ - taken_)
        return Fail("it claims " + std::to_string(number) + " codes");
      count_ = number;
      return NextCode();
    }
    case Field::Format:
      // The code is added first and filled by the following fields through Codes.back().
      Codes.emplace_back();
      Codes.back().Format = number;
      return Expect(Field::Position, sizeof(ZXing_Position));
    case Field::Position:
      std::memcpy(&Codes.back().Position, field_.data(), sizeof(ZXing_Position));
      return Expect(Field::TextSize, sizeof(uint32_t));
    case Field::TextSize:
      if (number > MaxText) return Fail("a text of it claims " + std::to_string(number) + " bytes");
      if (number == 0) return NextCode();
      return Expect(Field::Text, number);
    case Field::Text:
      Codes.back().Text = field_;
      return NextCode();
  }
}

ReplyStatus ReceiveReply(int fd, int timeoutMs, size_t maxBytes, std::vector<FoundCode>& codes,
                         std::string& error, std::string& fault) {
  // One deadline for the whole reply: a worker that trickles it is hung all the same.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  ReplyParser parser(maxBytes);
  uint8_t chunk[65536];
  while (!parser.Done()) {
    if (timeoutMs >= 0) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, LeftMs(timeoutMs, deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return ReplyStatus::TimedOut;
      if (ready < 0) return ReplyStatus::Closed;
    }
    // Asks for no more than the parser wants, up to the chunk size.
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, parser.Wanted()));
    if (n < 0 && errno == EINTR) continue;
    // A worker that aborted shows up here, as its end of the socket closes.
    if (n <= 0) return ReplyStatus::Closed;
    parser.Feed(chunk, size_t(n));
  }
  if (!parser.Complete()) {
    fault = parser.Fault();
    return ReplyStatus::Bad;
  }
  // Handed over only after a complete reply; on the other outcomes `codes` and `error` keep their
  // old contents. A complete reply may still carry an error message from the worker.
  codes = std::move(parser.Codes);
  error = std::move(parser.Error);
  return ReplyStatus::Complete;
}

}  // namespace flumari::zxing_adapter
