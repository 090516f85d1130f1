// libFuzzer target: the parser of a zxing-cpp worker's reply, which comes from another
// process. The first two bytes give the most the reply may hold, the third how the rest is
// cut into reads; fed at once or in pieces, the parser must come to the same end.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "zxing-adapter/WorkerProtocol.h"

namespace {

using flumari::zxing_adapter::ReplyParser;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// Feeds `data` in pieces of `piece` bytes (all at once for 0), as reads would bring them.
void FeedAll(ReplyParser& parser, const uint8_t* data, size_t size, size_t piece) {
  size_t at = 0;
  while (at < size && !parser.Done()) {
    const size_t wanted = parser.Wanted();
    Check(wanted > 0);
    const size_t part = piece == 0 ? size - at : std::min(piece, size - at);
    const size_t used = parser.Feed(data + at, part);
    Check(used <= part && (used == part || parser.Done()));
    at += used;
  }
  if (parser.Done()) Check(parser.Wanted() == 0 && parser.Feed(data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t maxBytes = size_t(data[0]) | size_t(data[1]) << 8;
  const size_t piece = data[2] % 17;
  data += 3, size -= 3;
  ReplyParser whole(maxBytes), pieces(maxBytes);
  FeedAll(whole, data, size, 0);
  FeedAll(pieces, data, size, piece);
  Check(whole.Complete() == pieces.Complete() && whole.Fault() == pieces.Fault());
  Check(whole.Error == pieces.Error && whole.Codes.size() == pieces.Codes.size());
  size_t bytes = whole.Error.size();
  for (size_t i = 0; i < whole.Codes.size(); ++i) {
    Check(whole.Codes[i].Text == pieces.Codes[i].Text && whole.Codes[i].Format == pieces.Codes[i].Format);
    bytes += whole.Codes[i].Text.size();
  }
  Check(whole.Codes.size() <= 4096 && bytes <= maxBytes);
  return 0;
}
