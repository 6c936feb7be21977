#pragma once
// Reading the token usage that an OpenAI-style event stream reports in one of
// its "data:" lines. Pure: no I/O, no statistics.

#include <cstdint>
#include <optional>
#include <string_view>

#include "dialects/token_count.hpp"
#include "dialects/chat/usage.hpp"

namespace keelgard::dialects::chat {

// The usage one event-stream line reports (prompt tokens as input,
// completion tokens as output), when it is worth counting: a
// "data:" line whose payload is valid JSON with "usage" holding
// "prompt_tokens" and "completion_tokens" as plain non-negative integers
// (no sign, fraction or exponent; at most 2^64 - 1), not both 0. `line` is
// the line without its line feed or carriage return.
std::optional<usage::TokenCounts> usage_in_line(std::string_view line);
// The same, parsed with `reader`, whose buffers outlive the line.
std::optional<usage::TokenCounts> usage_in_line(std::string_view line, UsageReader& reader);

// Chat's stream usage for the tap: each "usage" data line, parsed with the
// worker's reader when one is given (a fresh one per stream would set up its
// parsers' buffers for the one line that has usage).
class ChatStreamUsage final : public dialects::StreamUsageFinder {
 public:
  explicit ChatStreamUsage(UsageReader* reader = nullptr) : reader_(reader) {}
  std::optional<usage::TokenCounts> in_line(std::string_view line) override;

 private:
  UsageReader* reader_;
};

}  // namespace keelgard::dialects::chat
