#pragma once
// The one clock both load tools read. steady_clock is CLOCK_MONOTONIC on
// Linux, which every process on the machine shares, so a send time written
// into a chunk by the fake upstream can be subtracted from the arrival time
// the streaming client reads.

#include <chrono>
#include <cstdint>

namespace keelgard::bench {

inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace keelgard::bench
