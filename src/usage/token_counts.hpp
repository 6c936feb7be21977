#pragma once
// Tokens as an endpoint reports them, in no dialect's words. Input counts
// the prompt tokens neither read from nor written to a prompt cache; the
// prompt an endpoint processed is all three. Each count is absent when the
// endpoint did not report it: an absent count costs nothing and is stored as
// no value, never as a guessed 0.

#include <cstdint>
#include <limits>
#include <optional>

namespace keelgard::usage {

struct TokenCounts {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;

  // Every prompt token the endpoint processed, cached or not; counts near
  // the top of the range stop there rather than wrap.
  std::uint64_t prompt() const {
    std::uint64_t total = 0;
    for (const auto& part : {input, cache_read, cache_write}) {
      if (part && __builtin_add_overflow(total, *part, &total)) return std::numeric_limits<std::uint64_t>::max();
    }
    return total;
  }
  bool reported() const { return input || output || cache_read || cache_write; }
  // Adds what `more` reports; a count stays absent while neither side has it.
  TokenCounts& operator+=(const TokenCounts& more) {
    const auto add = [](std::optional<std::uint64_t>& to, const std::optional<std::uint64_t>& from) {
      if (from) to = to.value_or(0) + *from;
    };
    add(input, more.input);
    add(output, more.output);
    add(cache_read, more.cache_read);
    add(cache_write, more.cache_write);
    return *this;
  }
  bool operator==(const TokenCounts&) const = default;
};

}  // namespace keelgard::usage
