#pragma once
// ASCII-only text comparisons for protocol tokens, header values and
// configuration words, where letter case beyond A-Z has no meaning.

#include <string_view>

namespace keelgard::text {

// Blanks of HTTP field values and parameters.
inline constexpr std::string_view kBlanks = " \t";
// The same plus line ends, for lines taken off the wire.
inline constexpr std::string_view kLineBlanks = " \t\r\n";
// Every ASCII white-space character.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Same length and equal bytes once A-Z are lowered.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// `text` without any of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks = kBlanks);

}  // namespace keelgard::text
