// Rounding of computed coordinates and sizes to whole numbers, the one way the analysis
// code does it: nearest, halves to even (the default rounding mode).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace flumari {

// std::nearbyint without the library call: adding and taking away 2^52 leaves the integer
// nearest to v, halves to even, for every |v| below 2^51.
inline double NearestEven(double v) {
  constexpr double kShift = 4503599627370496.0;  // 2^52
  if (!(v < 2251799813685248.0 && v > -2251799813685248.0)) return std::nearbyint(v);
  const double shifted = v >= 0 ? (v + kShift) - kShift : (v - kShift) + kShift;
  return shifted == 0.0 ? std::copysign(0.0, v) : shifted;
}

// Nearest integer, halves to even, saturated to the 32-bit range; NaN gives 0. Absurd sizes
// and positions so reach the callers' range checks instead of an undefined conversion.
inline int32_t RoundToInt(double v) {
  const double r = std::nearbyint(v);
  if (!(r == r)) return 0;
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

}  // namespace flumari
