// The package's base exception and printf-style message formatting.
#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace flumari {

// Every area's exception class (EGstLibraryError, EGstEngineError, ...) derives from this.
class EGstError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Declares an area exception class deriving from `Base`.
#define FLUMARI_DECLARE_ERROR(Name, Base)   \
  class Name : public Base {                \
   public:                                  \
    using Base::Base;                       \
  }

// printf-style formatting into a std::string (g++ 12 has no <format>).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

}  // namespace flumari
