#pragma once
// Nearest-rank percentiles over a sample that may be empty.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace keelgard::bench {

// p in [0, 100]; sorts `sample` in place; 0 for an empty sample.
inline std::int64_t percentile(std::vector<std::int64_t>& sample, double p) {
  if (sample.empty()) return 0;
  std::sort(sample.begin(), sample.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sample.size())));
  return sample[std::clamp<std::size_t>(rank, 1, sample.size()) - 1];
}

}  // namespace keelgard::bench
