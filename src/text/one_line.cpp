/*
 * Copies text with its control bytes spelled out in hex, after a first pass that hands text
 * without them back unchanged.
 */
#include "text/one_line.hpp"

#include <algorithm>

namespace keelgard::text {

std::string one_line(std::string_view text) {
  const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  if (std::none_of(text.begin(), text.end(), is_control)) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (!is_control(c)) {
      out.push_back(c);
      continue;
    }
    // Unsigned, so both halves index the table: a line feed, 0x0A, gives 0 and 10 and is written
    // \x0a.
    const auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace keelgard::text
