// Repeated warnings of one element: a source that retries many times a second posts the same
// warning each time, and every one would reach the user-interface thread. The first is
// delivered, repeats of the same text within a second are folded, and the next one that is
// delivered says how many were folded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace flumari {

class TGstWarningFold {
 public:
  static constexpr uint64_t kWindowMs = 1000;

  // True when the warning of `sourcePath` is to be delivered; `text` then ends with the
  // number of repeats folded since the last delivered one, when there were any.
  bool Admit(const std::string& sourcePath, std::string& text, uint64_t nowMs);
  void Clear() { Entries.clear(); }

 private:
  struct Entry {
    uint64_t DeliveredAt = 0;
    int64_t Folded = 0;
  };
  std::map<std::pair<std::string, std::string>, Entry> Entries;
};

}  // namespace flumari
