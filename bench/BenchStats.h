// Figures of a benchmark: a series of times in milliseconds (or ratios) and its quantiles.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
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

// "median (min .. max)" of a series, each figure printed with `format` (e.g. "%.2f").
inline std::string MedianSpread(Series& s, const char* format) {
  char median[32], low[32], high[32], text[112];
  std::snprintf(median, sizeof median, format, s.Quantile(0.5));
  std::snprintf(low, sizeof low, format, s.Quantile(0));
  std::snprintf(high, sizeof high, format, s.Quantile(1));
  std::snprintf(text, sizeof text, "%s (%s .. %s)", median, low, high);
  return text;
}

}  // namespace flumari::bench
