// A stand-in for the adapter's worker that answers each picture as the file named by
// FLUMARI_TEST_WORKER_MODE says at that moment: "garbage" (no reply at all, but bytes),
// "oversized" (a code of a 1 MiB text), "far" (a code far outside the picture), "trickle"
// (a good reply of three codes, a field every 600 ms); otherwise, or without the file, it
// reads the picture as the real worker does.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <ZXing/BarcodeFormat.h>

#include "zxing-adapter/PassRead.h"
#include "zxing-adapter/WorkerProtocol.h"

namespace {

constexpr int Socket = 3;

std::string Mode() {
  const char* file = std::getenv("FLUMARI_TEST_WORKER_MODE");
  std::string mode;
  if (file != nullptr) std::getline(std::ifstream(file), mode);
  return mode;
}

template <class T>
std::string Field(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A well-formed reply of `count` codes of `text` at `where`, field by field as the protocol
// lays it out.
std::vector<std::string> Reply(uint32_t count, const std::string& text, ZXing_Position where = {}) {
  std::vector<std::string> fields = {Field(uint32_t(0x5a58410a)), Field(uint32_t(0)), Field(count)};
  for (uint32_t i = 0; i < count; ++i)
    fields.insert(fields.end(), {Field(uint32_t(ZXing::BarcodeFormat::QRCode)), Field(where),
                                 Field(uint32_t(text.size())), text});
  return fields;
}

// Sends each field whole, pausing after each.
bool Send(const std::vector<std::string>& fields, std::chrono::milliseconds pause) {
  for (const std::string& field : fields) {
    for (size_t at = 0; at < field.size();) {
      const ssize_t n = write(Socket, field.data() + at, field.size() - at);
      if (n <= 0) return false;
      at += size_t(n);
    }
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace

int main() {
  using namespace flumari::zxing_adapter;
  ReadRequest request;
  while (ReceiveRequest(Socket, request)) {
    const std::string mode = Mode();
    bool sent = true;
    if (mode == "garbage")
      sent = Send({std::string(64, '\xab')}, std::chrono::milliseconds(0));
    else if (mode == "oversized")
      sent = Send(Reply(1, std::string(1 << 20, 'x')), std::chrono::milliseconds(0));
    else if (mode == "far")
      sent = Send(Reply(1, "far", {{1, 1}, {INT32_MAX, 1}, {INT32_MAX, INT32_MAX}, {1, INT32_MAX}}),
                  std::chrono::milliseconds(0));
    else if (mode == "trickle")
      sent = Send(Reply(3, "trickled"), std::chrono::milliseconds(600));
    else
      sent = SendReply(Socket, ReadHere(request), "");
    if (!sent) break;
  }
  return 0;
}
