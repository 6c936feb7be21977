#pragma once
// A latency histogram with fixed bounds from 5 ms to 80 s: one relaxed atomic
// add per bucket hit, no lock and no allocation when observed.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace keelgard::metrics {

// Upper bounds in seconds; the last, implicit bucket is +Inf.
inline constexpr std::array<double, 14> kLatencyBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                       1.0,   2.5,  5.0,   10.0, 20.0, 40.0, 80.0};

// What a histogram held at one read; buckets are not cumulative.
struct HistogramSnapshot {
  std::array<std::uint64_t, kLatencyBounds.size() + 1> buckets{};
  std::uint64_t count = 0;
  std::uint64_t sum_nanoseconds = 0;
};

class Histogram {
 public:
  void observe(std::chrono::nanoseconds value);
  HistogramSnapshot snapshot() const;

 private:
  std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> buckets_{};
  std::atomic<std::uint64_t> sum_nanoseconds_{0};
};

}  // namespace keelgard::metrics
