/*
 * Formats in two passes: one measures the text, the next writes it.
 */
#include "base/FlumariError.h"

#include <cstdio>
#include <vector>

namespace flumari {

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up its va_list, so args stays fresh for the second pass.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  std::string text(static_cast<size_t>(needed), '\0');
  // The extra byte is the terminator, which lands on the string's own.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace flumari
