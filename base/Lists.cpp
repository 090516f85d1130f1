/*
 * Finds texts by a linear, case-blind scan, which Add also uses to refuse duplicates.
 */
#include "base/Lists.h"

#include <cctype>

namespace flumari::base {

bool TextList::SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, hence the unsigned char casts.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

int TextList::Add(const std::string& text, bool unique) {
  // With "abc" at index 0, adding "ABC" as unique returns 0 and keeps "abc".
  if (unique) {
    const int found = IndexOf(text);
    if (found >= 0) return found;
  }
  Items.push_back(text);
  return Count() - 1;
}

int TextList::IndexOf(const std::string& text) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (SameText(Items[i], text)) return static_cast<int>(i);
  return -1;
}

void TextList::Delete(int index) {
  // A -1 from IndexOf is ignored here.
  if (index >= 0 && index < Count()) Items.erase(Items.begin() + index);
}

}  // namespace flumari::base
