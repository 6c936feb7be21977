#pragma once
// UTF-8: telling well-formed text apart, decoding and encoding code points,
// and showing arbitrary bytes as text.

#include <cstddef>
#include <string>
#include <string_view>

namespace keelgard::text {

// Decodes the well-formed sequence starting at `text[i]` into `code_point`
// and gives its length (1 to 4), or 0 when the bytes there are not one:
// stray continuation bytes, overlong forms, surrogates, values beyond
// U+10FFFF and sequences cut short all give 0.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& code_point);

// Length of the well-formed sequence starting at `text[i]`, or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);

// Writes `code_point` (at most U+10FFFF) at `out`, which has room for 4
// bytes, and gives the position after it.
char* encode_utf8(char32_t code_point, char* out);
void append_utf8(std::string& out, char32_t code_point);

// The bytes as text: every ill-formed piece becomes one U+FFFD, a piece being
// the longest start of a well-formed sequence (or one byte), as the usual
// "maximal subpart" rule has it.
std::string lossy_utf8(std::string_view bytes);

}  // namespace keelgard::text
