/*
 * Checks RoundToInt against a table of expected results and NearestEven against std::nearbyint,
 * which rounds halves to even under the default floating-point rounding mode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/FlumariRounding.h"

namespace flumari {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Near the limits, rounding and saturation meet: 2147483646.5 is a tie that goes down to the even
// neighbour, while 2147483647.6 has to be clamped.
TEST(Rounding, NearestHalvesToEvenSaturatedAndNaNGivesZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double In;
    int32_t Out;
  } cases[] = {
      {0.0, 0},           {-0.0, 0},          {0.4999999999999999, 0}, {0.5, 0},
      {1.5, 2},           {2.5, 2},           {3.5, 4},                {2.4, 2},
      {2.6, 3},           {-0.5, 0},          {-1.5, -2},              {-2.5, -2},
      {-2.6, -3},         {1e-300, 0},        {nan, 0},                {-nan, 0},
      {inf, kMax},        {-inf, kMin},       {3e9, kMax},             {-3e9, kMin},
      {1e300, kMax},      {-1e300, kMin},     {2147483646.5, 2147483646},
      {2147483647.0, kMax}, {2147483647.4, kMax}, {2147483647.6, kMax},
      {-2147483647.5, -2147483648}, {-2147483648.0, kMin}, {-2147483648.6, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToInt(c.In), c.Out) << "of " << c.In;
}

TEST(Rounding, FastNearestEvenMatchesTheLibrary) {
  const double inf = std::numeric_limits<double>::infinity();
  // 0.49999999999999994 catches rounding by adding 0.5, since that sum is already 1.0 in double.
  // The large values lie around 2^51 and above 2^52, where doubles have no fraction left.
  for (double v : {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -7.25,
                   123456.5, 2251799813685247.5, -2251799813685247.5, 2251799813685248.0,
                   4503599627370497.0, 1e300, -1e300, inf, -inf}) {
    const double fast = NearestEven(v);
    EXPECT_EQ(fast, std::nearbyint(v)) << "of " << v;
    // 0.0 and -0.0 compare equal, so the sign needs its own check: -0.5 must give -0.0.
    EXPECT_EQ(std::signbit(fast), std::signbit(std::nearbyint(v))) << "sign of " << v;
  }
  // NaN is unequal even to itself and cannot go through the comparison above.
  EXPECT_TRUE(std::isnan(NearestEven(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace flumari
