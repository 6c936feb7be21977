/*
 * Turns the text of a number into a 64-bit count, or into nothing when it has any other form.
 */
#include "dialects/token_count.hpp"

#include <charconv>
#include <system_error>

namespace keelgard::dialects {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::uint64_t> plain_count(std::string_view token) {
  while (!token.empty() && is_json_space(token.back())) token.remove_suffix(1);
  if (token.empty() || token.front() < '0' || token.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // from_chars stops at the first non-digit without an error: "3.0" reads as 3, and only the end
  // check refuses it.
  if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return value;
}

}  // namespace keelgard::dialects
