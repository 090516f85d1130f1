// The adapter's worker process: reads pictures for the adapter over the socket on
// descriptor 3 until the adapter closes it. When zxing-cpp 1.4 aborts, only this process
// ends; the adapter reads that picture again, more carefully, in a new worker.
#include <exception>
#include <string>
#include <vector>

#include "PassRead.h"
#include "WorkerProtocol.h"

int main() {
  using namespace flumari::zxing_adapter;
  constexpr int Socket = 3;
  ReadRequest request;
  while (ReceiveRequest(Socket, request)) {
    std::vector<FoundCode> codes;
    std::string error;
    try {
      codes = ReadHere(request);
    } catch (const std::exception& e) {
      error = e.what()[0] != '\0' ? e.what() : "unknown error";
    } catch (...) {
      error = "unknown error";
    }
    if (!SendReply(Socket, codes, error)) break;
  }
  return 0;
}
