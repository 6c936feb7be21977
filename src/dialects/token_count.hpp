#pragma once
// Where a dialect's answers report their tokens: the finder of one stream's
// usage, and the one form of a count that is read.

#include <cstdint>
#include <optional>
#include <string_view>

#include "usage/token_counts.hpp"

namespace keelgard::dialects {

// One stream's usage, fed the stream's lines in order (without their line
// ends, as the tap splits them); it may keep state between lines, as counts
// that run up.
class StreamUsageFinder {
 public:
  virtual ~StreamUsageFinder() = default;
  // What to add to the counters for this line; nothing when it adds nothing.
  virtual std::optional<usage::TokenCounts> in_line(std::string_view line) = 0;
};

// The number token as written, accepted only when it is digits alone and at
// most 2^64 - 1: "-0", "3.0" and "3e0" are numbers but not counts. Trailing
// JSON white space (which on-demand parsers leave on a raw token) is ignored.
std::optional<std::uint64_t> plain_count(std::string_view token);

}  // namespace keelgard::dialects
