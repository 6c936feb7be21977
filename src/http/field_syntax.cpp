/*
 * Checks header names and values byte by byte against fixed character classes.
 */
#include "http/field_syntax.hpp"

#include <algorithm>

namespace keelgard::http {
namespace {

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_field_name(std::string_view name) {
  // all_of holds for an empty range, so an empty name needs its own test.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

bool is_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

}  // namespace keelgard::http
