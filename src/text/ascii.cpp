/*
 * Compares and trims text byte by byte, without regard to locale.
 */
#include "text/ascii.hpp"

#include <algorithm>

namespace keelgard::text {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal would otherwise read past a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // A non-blank exists here, so the second search succeeds: " a b " gives first 1, last 3 and
  // length 3.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace keelgard::text
