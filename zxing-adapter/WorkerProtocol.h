// The messages between the adapter and its worker process, which runs zxing-cpp 1.4 where
// an abort of 1.4 (an assertion fails on some pictures) cannot take the program down.
#pragma once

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
bool ReceiveReply(int fd, int timeoutMs, std::vector<FoundCode>& codes, std::string& error);

}  // namespace flumari::zxing_adapter
