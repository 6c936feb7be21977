#pragma once
// The grammar of HTTP header fields (RFC 9110 §5.1, §5.5), shared by
// everything that puts a field on the wire or passes one on: a name is a
// token; a value holds visible ASCII, blanks, tabs and obs-text (bytes above
// 127), never CR, LF, NUL or another control byte, any of which could end a
// header line early on some recipient.

#include <string_view>

namespace keelgard::http {

bool is_field_name(std::string_view name);
bool is_field_value(std::string_view value);

}  // namespace keelgard::http
