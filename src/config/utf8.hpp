#pragma once
// UTF-8 well-formedness, shared by the file reader and the quoting of texts.

#include <cstddef>
#include <string_view>

namespace keelgard::config {

// Length of the well-formed UTF-8 sequence starting at `text[i]` (1 to 4), or
// 0 when the bytes there are not one (overlong forms and surrogates included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);

}  // namespace keelgard::config
