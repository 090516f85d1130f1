// Figures of a benchmark: a series of times in milliseconds and its quantiles.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace flumari::bench {

struct Series {
  std::vector<double> Ms;
  void Add(double ms) { Ms.push_back(ms); }
  // The smallest value that at least the fraction q of the series does not exceed; 0 when
  // the series is empty.
  double Quantile(double q) {
    if (Ms.empty()) return 0;
    std::sort(Ms.begin(), Ms.end());
    const size_t i = std::min(Ms.size() - 1, size_t(std::ceil(q * Ms.size())) - (q > 0 ? 1 : 0));
    return Ms[i];
  }
};

}  // namespace flumari::bench
