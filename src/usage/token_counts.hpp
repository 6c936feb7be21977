#pragma once
// Tokens as an endpoint reports them, in no dialect's words. Input counts
// the prompt tokens neither read from nor written to a prompt cache; the
// prompt an endpoint processed is all three. Each count is absent when the
// endpoint did not report it: an absent count costs nothing and is stored as
// no value, never as a guessed 0.

#include <cstdint>
#include <optional>

namespace keelgard::usage {

struct TokenCounts {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;

  // Every prompt token the endpoint processed, cached or not.
  std::uint64_t prompt() const { return input.value_or(0) + cache_read.value_or(0) + cache_write.value_or(0); }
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
