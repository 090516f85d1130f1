#include "engine/FlumariWarningFold.h"

namespace flumari {

bool TGstWarningFold::Admit(const std::string& sourcePath, std::string& text, uint64_t nowMs) {
  // Warnings that were delivered long enough ago and have nothing folded are forgotten, so
  // that the list holds only what the last second brought.
  for (auto it = Entries.begin(); it != Entries.end();)
    if (it->second.Folded == 0 && nowMs - it->second.DeliveredAt >= kWindowMs)
      it = Entries.erase(it);
    else
      ++it;
  auto [it, added] = Entries.try_emplace({sourcePath, text});
  Entry& entry = it->second;
  if (!added && nowMs - entry.DeliveredAt < kWindowMs) {
    ++entry.Folded;
    return false;
  }
  if (entry.Folded > 0)
    text += " (" + std::to_string(entry.Folded) + (entry.Folded == 1 ? " repeat" : " repeats") +
            " of this warning folded)";
  entry.DeliveredAt = nowMs;
  entry.Folded = 0;
  return true;
}

}  // namespace flumari
