#pragma once
// Reading the token usage a chat-completion answer reports: the members
// "prompt_tokens" and "completion_tokens" of its "usage" object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace keelgard::dialects::chat {

struct ReportedUsage {
  // Each present only when written as a plain non-negative integer (no sign,
  // fraction or exponent) of at most 2^64 - 1.
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
};

// Reads usage from answer after answer, keeping its parsers' buffers between
// them: one per worker, not shared between threads.
class UsageReader {
 public:
  UsageReader();
  ~UsageReader();
  UsageReader(UsageReader&&) noexcept;
  UsageReader& operator=(UsageReader&&) noexcept;

  // Nothing when `json_text` is not one well-formed JSON value; otherwise what
  // its "usage" member reports (both absent when there is no usable usage).
  std::optional<ReportedUsage> read(std::string_view json_text);

 private:
  struct Parsers;
  std::unique_ptr<Parsers> parsers_;
};

// One-off form of UsageReader::read.
std::optional<ReportedUsage> read_reported_usage(std::string_view json_text);

}  // namespace keelgard::dialects::chat
