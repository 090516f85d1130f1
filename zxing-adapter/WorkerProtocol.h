// The messages between the adapter and its worker process, which runs zxing-cpp 1.4 where
// an abort of 1.4 (an assertion fails on some pictures) cannot take the program down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZXingC.h"

namespace flumari::zxing_adapter {

// One pass over one picture.
struct ReadRequest {
  int32_t Width = 0;
  int32_t Height = 0;
  uint32_t Formats = 0;  // zxing-cpp 1.4 format bits
  bool TryHarder = true;
  bool TryRotate = true;
  bool TryDownscale = true;     // for matrix codes only
  bool SingleLinear = false;    // at most one linear code, which never aborts
  std::vector<uint8_t> Pixels;  // packed grey, Width * Height
  // Or, on the sending side, packed grey rows where the caller holds them (Pixels empty):
  // sent as they are, without a copy of the picture.
  const uint8_t* Rows = nullptr;

  const uint8_t* Picture() const { return Rows != nullptr ? Rows : Pixels.data(); }
};

struct FoundCode {
  uint32_t Format = 0;  // a zxing-cpp 1.4 format bit
  std::string Text;
  ZXing_Position Position{};
};

// Whole messages over a stream socket; false when the peer is gone (or `timeoutMs` passed).
bool SendRequest(int fd, const ReadRequest& request, int timeoutMs);
bool ReceiveRequest(int fd, ReadRequest& request);
// A failed read in the worker travels as its message; `error` is empty otherwise.
bool SendReply(int fd, const std::vector<FoundCode>& codes, const std::string& error);

// The most a worker may answer on a picture of `pixels`: its texts cannot hold more than a
// byte for every two pixels (a QR code holds at most a byte for every ten modules).
size_t MaxReplyBytes(int64_t pixels);

// A worker's reply, parsed as its bytes come, so that a bad reply is told from one that
// was cut off and nothing past the reply is ever read. No more than `maxBytes` are taken.
class ReplyParser {
 public:
  explicit ReplyParser(size_t maxBytes);
  // How many bytes the parser takes next; 0 once it is done.
  size_t Wanted() const { return Done() ? 0 : need_ - field_.size(); }
  // Takes bytes of the reply; answers how many it used (none once it is done).
  size_t Feed(const uint8_t* data, size_t size);
  bool Done() const { return complete_ || !fault_.empty(); }
  bool Complete() const { return complete_; }
  // Why the reply is bad; empty while it is good.
  const std::string& Fault() const { return fault_; }

  std::vector<FoundCode> Codes;
  std::string Error;  // the worker's own message of a failed read

 private:
  enum class Field { Magic, ErrorSize, ErrorText, Count, Format, Position, TextSize, Text };
  void Expect(Field field, size_t bytes);
  void Take();
  void NextCode();
  void Fail(std::string fault);

  size_t maxBytes_;
  size_t taken_ = 0;  // bytes of the fields before the current one
  Field kind_ = Field::Magic;
  size_t need_ = 0;
  std::string field_;
  uint32_t count_ = 0;
  bool complete_ = false;
  std::string fault_;
};

enum class ReplyStatus { Complete, Closed, TimedOut, Bad };
// One whole reply within `timeoutMs` (a negative one waits without limit), of at most
// `maxBytes`. Bad leaves the reason in `fault`.
ReplyStatus ReceiveReply(int fd, int timeoutMs, size_t maxBytes, std::vector<FoundCode>& codes,
                         std::string& error, std::string& fault);

}  // namespace flumari::zxing_adapter
