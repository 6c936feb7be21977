/*
 * Turns one log message into a single-line JSON object ending in a newline, with fields in a fixed
 * order. format_json_line writes the punctuation between fields and passes level, target and
 * message through append_field, which escapes the values with append_json_string_body. Line breaks
 * inside a message become escapes, so one record always stays on one line.
 */
#include "log/json_line.hpp"

#include "log/request_id.hpp"
#include "log/utc_time.hpp"
#include "text/utf8.hpp"

namespace keelgard::log {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "trace";
    case spdlog::level::debug: return "debug";
    case spdlog::level::info: return "info";
    case spdlog::level::warn: return "warn";
    // Levels above warn, critical included, all come out as "error".
    default: return "error";
  }
}

void append_control(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  out += "\\u00";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// The key is copied without escaping, so it must hold no quotes, backslashes or control bytes.
void append_field(std::string& out, std::string_view key, std::string_view value) {
  out.push_back('"');
  out.append(key);
  out += "\":\"";
  append_json_string_body(out, value);
  out.push_back('"');
}

}  // namespace

void append_json_string_body(std::string& out, std::string_view text) {
  // Well-formed text is copied as it is but for the escapes; anything else is
  // first made well-formed (each ill-formed piece one U+FFFD).
  std::string repaired;
  // `repaired` is declared outside this block because `text` views it until the loop ends.
  if (!text::is_valid_utf8(text)) {
    repaired = text::lossy_utf8(text);
    text = repaired;
  }
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes of multi-byte characters are all 0x80 or above, so they match neither test and pass
    // through unchanged.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      append_control(out, c);
    } else {
      out.push_back(ch);
    }
  }
}

void format_json_line(std::string& out, const spdlog::details::log_msg& msg) {
  out += "{\"ts\":\"";
  append_rfc3339_utc(out, msg.time);
  out += "\",";
  append_field(out, "level", level_name(msg.level));
  out.push_back(',');
  append_field(out, "target", std::string_view(msg.logger_name.data(), msg.logger_name.size()));
  out.push_back(',');
  append_field(out, "message", std::string_view(msg.payload.data(), msg.payload.size()));
  // An id of 0 means no request is current, and the field is then left out rather than written
  // empty.
  if (const RequestId id = current_request_id(); id != 0) {
    out += ",\"request_id\":\"";
    append_request_id(out, id);
    out.push_back('"');
  }
  out += "}\n";
}

}  // namespace keelgard::log
