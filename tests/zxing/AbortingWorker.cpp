// A worker like the adapter's own that aborts, as zxing-cpp 1.4 does on some photographs,
// on every picture it gets while the file named by FLUMARI_TEST_ABORT_MARKER exists.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zxing-adapter/PassRead.h"
#include "zxing-adapter/WorkerProtocol.h"

int main() {
  using namespace flumari::zxing_adapter;
  constexpr int Socket = 3;
  const char* marker = std::getenv("FLUMARI_TEST_ABORT_MARKER");
  ReadRequest request;
  while (ReceiveRequest(Socket, request)) {
    if (marker != nullptr && access(marker, F_OK) == 0) std::abort();
    std::string error;
    std::vector<FoundCode> codes;
    try {
      codes = ReadHere(request);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!SendReply(Socket, codes, error)) break;
  }
  return 0;
}
