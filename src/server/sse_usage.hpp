#pragma once
// Reading the token usage that an OpenAI-style event stream reports in one of
// its "data:" lines. Pure: no I/O, no statistics.

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/usage_report.hpp"

namespace keelgard::server {

struct TokenUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;

  bool operator==(const TokenUsage&) const = default;
};

// The usage one event-stream line reports, when it is worth counting: a
// "data:" line whose payload is valid JSON with "usage" holding
// "prompt_tokens" and "completion_tokens" as plain non-negative integers
// (no sign, fraction or exponent; at most 2^64 - 1), not both 0. `line` is
// the line without its line feed or carriage return.
std::optional<TokenUsage> usage_in_line(std::string_view line);
// The same, parsed with `reader`, whose buffers outlive the line.
std::optional<TokenUsage> usage_in_line(std::string_view line, UsageReader& reader);

}  // namespace keelgard::server
