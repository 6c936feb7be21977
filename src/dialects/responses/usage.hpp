#pragma once
// Where a Responses answer reports its tokens: "usage" at the top of a whole
// answer; in a stream, the "usage" of the response that the closing event
// ("response.completed", or "response.incomplete" / "response.failed")
// carries. Its input tokens include those read from the prompt cache
// ("input_tokens_details.cached_tokens"), told apart as the neutral cache
// read. Counts are read only when written as plain non-negative integers.

#include <memory>
#include <optional>
#include <string_view>

#include "dialects/token_count.hpp"

namespace keelgard::dialects::responses {

// Reads answer after answer with the same parser buffers: one per worker.
class UsageReader {
 public:
  UsageReader();
  ~UsageReader();
  UsageReader(UsageReader&&) noexcept;
  UsageReader& operator=(UsageReader&&) noexcept;

  // Nothing when `body` is not JSON; otherwise its "usage", 0 for what it
  // leaves out.
  std::optional<usage::TokenCounts> in_answer(std::string_view body);
  // The usage of a stream's closing event; nothing for any other event.
  std::optional<usage::TokenCounts> in_event(std::string_view payload);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// One stream's usage, fed the stream's lines in order without their line
// ends; only the closing event's line gives something.
class StreamUsage final : public StreamUsageFinder {
 public:
  std::optional<usage::TokenCounts> in_line(std::string_view line) override;

 private:
  UsageReader reader_;
  bool counted_ = false;
};

}  // namespace keelgard::dialects::responses
