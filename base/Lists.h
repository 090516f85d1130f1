// Lists: an owning list of objects and a list of texts compared without regard to case.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace flumari::base {

// Owning lists own their items: removing or clearing frees them.
template <class T>
using OwningList = std::vector<std::unique_ptr<T>>;

// Texts compared without regard to ASCII case (capture-device ids, duplicate codes).
class TextList {
 public:
  static bool SameText(const std::string& a, const std::string& b);

  // Appends `text`; a text that is already in the list (ignoring case) is not added again
  // when `unique` is set. Answers its index.
  int Add(const std::string& text, bool unique = false);
  int IndexOf(const std::string& text) const;
  bool Contains(const std::string& text) const { return IndexOf(text) >= 0; }
  void Delete(int index);
  void Clear() { Items.clear(); }
  int Count() const { return static_cast<int>(Items.size()); }
  const std::string& operator[](int index) const { return Items.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Texts() const { return Items; }

 private:
  std::vector<std::string> Items;
};

}  // namespace flumari::base
