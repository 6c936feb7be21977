#pragma once
// The JSON line layout, one object per line, for log shippers:
//   {"ts":"2026-12-15T04:12:24.123456Z","level":"info","target":"keelgard::server","message":"..."}
// and, for a line logged while a request's code runs, "request_id" last
// (see request_id.hpp).
// Every value is escaped so that no text a client controls can end the line,
// end a string early or add a field: quotes, backslashes and every control
// character are escaped, and bytes that are not UTF-8 become U+FFFD.

#include <spdlog/details/log_msg.h>

#include <string>
#include <string_view>

namespace keelgard::log {

// Appends `text` as the inside of a JSON string.
void append_json_string_body(std::string& out, std::string_view text);

// Appends one complete line, newline included.
void format_json_line(std::string& out, const spdlog::details::log_msg& msg);

}  // namespace keelgard::log
