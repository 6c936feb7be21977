/*
 * Builds compact JSON by appending straight to the caller's string, with a single flag deciding
 * where commas go. Each value method starts with before_value, which writes a comma if one is due,
 * and key clears the flag so that its value follows the colon directly. No nesting is tracked: the
 * caller must pair begins with ends and give each object member a key. Strings go through
 * append_escaped, and escapes_as_written tests whether an existing body already has that same
 * spelling, so the two must change together.
 */
#include "json/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "text/byte_scan.hpp"

namespace keelgard::json {

namespace {

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char escape[6] = {'\\', 0, 0, 0, 0, 0};
  std::size_t length = 2;
  switch (c) {
    case '"': escape[1] = '"'; break;
    case '\\': escape[1] = '\\'; break;
    case '\n': escape[1] = 'n'; break;
    case '\r': escape[1] = 'r'; break;
    case '\t': escape[1] = 't'; break;
    case '\b': escape[1] = 'b'; break;
    case '\f': escape[1] = 'f'; break;
    default:
      escape[1] = 'u';
      escape[2] = '0';
      escape[3] = '0';
      escape[4] = kHex[c >> 4];
      escape[5] = kHex[c & 0xF];
      length = 6;
  }
  out.append(escape, length);
}

}  // namespace

// The text must not point into `out`, because growing `out` can move its storage.
void append_escaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* data = text.data();
  const std::size_t size = text.size();
  // Long clean runs are the common case (prose, code): each is found by a
  // block scan and copied in one go.
  std::size_t run_start = 0;
  // For a"b the scan stops at 1: "a" is copied, the quote is escaped and run_start becomes 2,
  // leaving "b" for the append after the loop.
  for (std::size_t i = keelgard::text::find_json_escape(data, 0, size); i < size;
       i = keelgard::text::find_json_escape(data, i, size)) {
    out.append(data + run_start, i - run_start);
    append_escape(out, static_cast<unsigned char>(data[i]));
    run_start = ++i;
  }
  out.append(data + run_start, size - run_start);
  out.push_back('"');
}

namespace {

int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The escape at body[at] (a backslash) is one append_escape writes; its
// length, or 0 when it is not.
std::size_t written_escape_length(std::string_view body, std::size_t at) {
  if (at + 1 >= body.size()) return 0;
  switch (body[at + 1]) {
    case '"':
    case '\\':
    case 'n':
    case 'r':
    case 't':
    case 'b':
    case 'f': return 2;
    case 'u': break;
    default: return 0;  // "\/" among others: written as the character itself
  }
  // All six characters must be present before the digits are read; the two zeros limit the value
  // to one byte.
  if (at + 6 > body.size() || body[at + 2] != '0' || body[at + 3] != '0') return 0;
  const int high = lower_hex_value(body[at + 4]);
  const int low = lower_hex_value(body[at + 5]);
  if (high < 0 || low < 0) return 0;
  const int c = high * 16 + low;
  const bool has_short_form = c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  return c < 0x20 && !has_short_form ? 6 : 0;
}

}  // namespace

bool escapes_as_written(std::string_view body) {
  for (std::size_t i = keelgard::text::find_json_escape(body.data(), 0, body.size()); i < body.size();
       i = keelgard::text::find_json_escape(body.data(), i, body.size())) {
    if (body[i] != '\\') return false;  // a bare control byte or quote
    const std::size_t length = written_escape_length(body, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// For [1,2] the bracket clears the flag, 1 goes out bare and sets it, and 2 then gets the comma.
void Writer::before_value() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

// The closed object is itself a value in its parent, so whatever follows it there needs a comma,
// even if the object was empty.
Writer& Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::string(std::string_view value) {
  before_value();
  append_escaped(out_, value);
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::uint(std::uint64_t value) {
  before_value();
  // The longest 64-bit value takes 20 characters, so the conversion cannot run out of room and ec
  // needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
  return *this;
}

Writer& Writer::int64(std::int64_t value) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
  return *this;
}

namespace {
template <typename Float>
void append_float(std::string& out, Float value) {
  if (!std::isfinite(value)) {  // JSON has no NaN or infinity
    out.append("null");
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out.append(text);
  // The shortest form of 1.0 is "1", which would read back as an integer, so it becomes "1.0";
  // "1e+20" already shows it is a float.
  if (text.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}
}  // namespace

Writer& Writer::float32(float value) {
  before_value();
  append_float(out_, value);
  return *this;
}

Writer& Writer::float64(double value) {
  before_value();
  append_float(out_, value);
  return *this;
}

// The text is not checked: an empty or malformed piece would spoil the whole document.
Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

}  // namespace keelgard::json
