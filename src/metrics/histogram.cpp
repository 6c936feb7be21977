/*
 * Sorts each latency into one bucket by binary search over whole nanoseconds and adds it to a
 * running sum, both with relaxed atomics.
 */
#include "metrics/histogram.hpp"

#include <algorithm>

namespace keelgard::metrics {
namespace {

// Adding 0.5 rounds to the nearest nanosecond, so a product just below a whole number is not cut
// down; 0.025 s gives 25,000,000.
constexpr std::array<std::int64_t, kLatencyBounds.size()> bounds_in_nanoseconds() {
  std::array<std::int64_t, kLatencyBounds.size()> result{};
  for (std::size_t i = 0; i < kLatencyBounds.size(); ++i)
    result[i] = static_cast<std::int64_t>(kLatencyBounds[i] * 1e9 + 0.5);
  return result;
}
constexpr auto kBoundsNs = bounds_in_nanoseconds();

}  // namespace

void Histogram::observe(std::chrono::nanoseconds value) {
  const std::int64_t ns = std::max<std::int64_t>(value.count(), 0);
  // A value on a bound belongs to that bucket ("le" is inclusive).
  const auto bucket = static_cast<std::size_t>(std::lower_bound(kBoundsNs.begin(), kBoundsNs.end(), ns) -
                                               kBoundsNs.begin());
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_nanoseconds_.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
}

HistogramSnapshot Histogram::snapshot() const {
  HistogramSnapshot result;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    result.buckets[i] = buckets_[i].load(std::memory_order_relaxed);
    // Summed from the loaded values, so count agrees with the buckets even while observe() runs.
    result.count += result.buckets[i];
  }
  result.sum_nanoseconds = sum_nanoseconds_.load(std::memory_order_relaxed);
  return result;
}

}  // namespace keelgard::metrics
