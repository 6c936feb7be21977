#pragma once
// Where a Messages answer reports its tokens. A whole answer carries
// "usage" at the top; a stream reports the input in "message_start" (under
// "message") and the output in "message_delta", whose counts run up to the
// final one. "input_tokens" are the prompt tokens outside the cache,
// "cache_read_input_tokens" those read from it and
// "cache_creation_input_tokens" those written to it: the neutral input,
// cache read and cache write. A count is read only when written as a plain
// non-negative integer of at most 2^64 - 1.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "dialects/token_count.hpp"

namespace keelgard::dialects::messages {

// What one answer or event reports; each count absent when its field is
// not there.
struct ReportedUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_write_tokens;

  bool operator==(const ReportedUsage&) const = default;
};

// Reads answer after answer with the same parser buffers: one per worker,
// not shared between threads.
class UsageReader {
 public:
  UsageReader();
  ~UsageReader();
  UsageReader(UsageReader&&) noexcept;
  UsageReader& operator=(UsageReader&&) noexcept;

  // Nothing when `body` is not one well-formed JSON value; otherwise the
  // tokens its "usage" reports, 0 for what it leaves out.
  std::optional<usage::TokenCounts> in_answer(std::string_view body);
  // The usage one event's JSON payload reports: message_start and
  // message_delta events only.
  std::optional<ReportedUsage> in_event(std::string_view payload);

 private:
  struct Parsers;
  std::unique_ptr<Parsers> parsers_;
};

// One stream's usage, fed the stream's lines in order (without their line
// ends, as the tap splits them). Counts in a stream run up, so each line
// gives only what it adds to the counts seen so far: the input of
// message_start, then the output of the message_delta events.
class StreamUsage final : public StreamUsageFinder {
 public:
  StreamUsage();
  ~StreamUsage();
  StreamUsage(StreamUsage&&) noexcept;
  StreamUsage& operator=(StreamUsage&&) noexcept;

  // What to add to the counters for this line; nothing when it adds nothing.
  std::optional<usage::TokenCounts> in_line(std::string_view line) override;

 private:
  std::unique_ptr<UsageReader> reader_;  // made at the first line that may carry usage
  usage::TokenCounts seen_{0, 0, 0, 0};  // the counts so far
};

}  // namespace keelgard::dialects::messages
