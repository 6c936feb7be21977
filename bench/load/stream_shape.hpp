#pragma once
// How the fake upstream paces an event stream. The command line gives the
// defaults; a request body may override them with top-level numbers
// "bench_chunks" and "bench_delay_us" (a proxy passes unknown keys along), so
// one fake serves both the short latency streams and the long concurrent ones.

#include <chrono>
#include <string_view>

namespace keelgard::bench {

struct StreamShape {
  int chunks = 20;
  std::chrono::microseconds delay{5'000};
};

// True when the body asks for a stream ("stream": true at any depth; the
// bodies the benchmark sends have it only at the top).
bool wants_stream(std::string_view body);

StreamShape shape_for(std::string_view body, StreamShape defaults);

}  // namespace keelgard::bench
