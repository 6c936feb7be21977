#include "json/json_cursor.hpp"

#include <bitset>
#include <cstdint>
#include <cstring>

#include "text/ascii.hpp"
#include "text/byte_scan.hpp"
#include "text/utf8.hpp"

namespace keelgard::json {
namespace {

using text::is_digit;

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The letters that may follow a backslash on their own.
bool is_single_escape(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return true;
    default: return false;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at body[i..i+4), or -1.
long read_hex4(std::string_view body, std::size_t i) {
  if (i + 4 > body.size()) return -1;
  long value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int digit = hex_value(body[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace

namespace {

// Copies body[from, next backslash) to `dst` and returns the backslash's
// position, or body.size(). Escapes in chat text come every few dozen bytes,
// too close together for memchr's and memcpy's call overhead to pay: whole
// blocks are copied inline, even past the backslash, which is fine because
// the decoded text never outgrows what was read of the body (see below), so
// the block always fits.
std::size_t copy_until_backslash(std::string_view body, std::size_t from, char*& dst) {
  std::size_t i = from;
  while (i + text::kScanBlock <= body.size()) {
    text::copy_block(dst, body.data() + i);
    if (const std::uint32_t mask = text::backslash_mask(body.data() + i); mask != 0) {
      const auto run = static_cast<std::size_t>(__builtin_ctz(mask));
      dst += run;
      return i + run;
    }
    i += text::kScanBlock;
    dst += text::kScanBlock;
  }
  for (; i < body.size() && body[i] != '\\'; ++i) *dst++ = body[i];
  return i;
}

}  // namespace

// The text decoded from a string body. Every escape is at least as long as
// what it stands for (a \uXXXX of six bytes is at most three of UTF-8, a
// surrogate pair of twelve is four), so the result never outgrows the body
// and is written in place without further checks.
void append_unescaped(std::string& out, std::string_view body) {
  const std::size_t base = out.size();
  out.resize_and_overwrite(base + body.size(), [&](char* buffer, std::size_t) {
    char* dst = buffer + base;
    std::size_t i = 0;
    while (i < body.size()) {
      const std::size_t slash = copy_until_backslash(body, i, dst);
      if (slash + 1 >= body.size()) break;
      const char escaped = body[slash + 1];
      i = slash + 2;
      switch (escaped) {
        case 'b': *dst++ = '\b'; break;
        case 'f': *dst++ = '\f'; break;
        case 'n': *dst++ = '\n'; break;
        case 'r': *dst++ = '\r'; break;
        case 't': *dst++ = '\t'; break;
        case 'u': {
          long cp = read_hex4(body, i);
          if (cp < 0) {
            // Never in validated text. The replacement takes the place of the
            // "\u" and the byte after it, so it fits where they were.
            if (i < body.size()) {
              dst = text::encode_utf8(kReplacementCharacter, dst);
              ++i;
            }
            break;
          }
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            const long low =
                (i + 1 < body.size() && body[i] == '\\' && body[i + 1] == 'u') ? read_hex4(body, i + 2) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            } else {
              cp = kReplacementCharacter;  // validation refuses lone surrogates; never emit one
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacementCharacter;
          }
          dst = text::encode_utf8(static_cast<char32_t>(cp), dst);
          break;
        }
        default: *dst++ = escaped;  // '"', '\\' and '/'
      }
    }
    return static_cast<std::size_t>(dst - buffer);
  });
}

JsonCursor::JsonCursor(std::string_view text, Grammar grammar)
    : text_(text), checked_(grammar == Grammar::Checked) {
  if (checked_ && !text::is_valid_utf8(text_)) fail();
}

void JsonCursor::fail() {
  broken_ = true;
  pos_ = text_.size();
}

void JsonCursor::skip_whitespace() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  whitespace_skipped_ += pos_ - start;
}

bool JsonCursor::at_end() {
  skip_whitespace();
  return pos_ >= text_.size();
}

JsonCursor::Kind JsonCursor::peek() {
  skip_whitespace();
  if (pos_ >= text_.size()) return Kind::End;
  switch (text_[pos_]) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Boolean;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

void JsonCursor::expect(char c) {
  skip_whitespace();
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
  } else {
    fail();
  }
}

void JsonCursor::opened() {
  just_opened_ = true;
  if (checked_ && ++depth_ > kMaxCheckedDepth) fail();
}

void JsonCursor::closed() {
  just_opened_ = false;
  if (depth_ > 0) --depth_;
}

void JsonCursor::enter_object() {
  expect('{');
  opened();
}

void JsonCursor::enter_array() {
  expect('[');
  opened();
}

bool JsonCursor::next_key(std::string_view& key, std::string& scratch) {
  skip_whitespace();
  if (pos_ >= text_.size()) {
    broken_ = true;
    return false;
  }
  if (text_[pos_] == '}') {
    ++pos_;
    closed();
    return false;
  }
  // Members are separated by commas: none before the first, one before each other.
  const bool comma = text_[pos_] == ',';
  if (checked_ && comma == just_opened_) {
    fail();
    return false;
  }
  just_opened_ = false;
  if (comma) {
    ++pos_;
    skip_whitespace();
  }
  if (pos_ >= text_.size() || text_[pos_] != '"') {
    fail();
    return false;
  }
  const std::size_t end = string_end(pos_);
  const std::string_view body = string_body(pos_, end);
  pos_ = end;
  last_key_escaped_ = holds_escape(body);
  if (!last_key_escaped_) {
    key = body;
  } else {
    scratch.clear();
    append_unescaped(scratch, body);
    key = scratch;
  }
  expect(':');
  return !broken_;
}

bool JsonCursor::next_element() {
  skip_whitespace();
  if (pos_ >= text_.size()) {
    broken_ = true;
    return false;
  }
  if (text_[pos_] == ']') {
    ++pos_;
    closed();
    return false;
  }
  const bool comma = text_[pos_] == ',';
  if (checked_ && comma == just_opened_) {
    fail();
    return false;
  }
  just_opened_ = false;
  if (comma) ++pos_;
  skip_whitespace();
  if (checked_ && (pos_ >= text_.size() || text_[pos_] == ']')) {  // a comma with nothing after it
    fail();
    return false;
  }
  return true;
}

std::size_t JsonCursor::string_end(std::size_t open) {
  if (checked_) return checked_string_end(open);
  std::size_t i = open + 1;
  while (i < text_.size()) {
    const void* hit = std::memchr(text_.data() + i, '"', text_.size() - i);
    if (hit == nullptr) break;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
    std::size_t slashes = 0;
    while (quote - slashes > open + 1 && text_[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
  broken_ = true;
  return text_.size();
}

std::string_view JsonCursor::string_body(std::size_t open, std::size_t end) const {
  return end >= open + 2 ? text_.substr(open + 1, end - open - 2) : std::string_view();
}

void JsonCursor::read_string(std::string& out) {
  out.clear();
  last_string_body_ = {};
  last_string_escaped_ = false;
  skip_whitespace();
  if (pos_ >= text_.size() || text_[pos_] != '"') {
    broken_ = true;
    return;
  }
  const std::size_t end = string_end(pos_);
  const std::string_view body = string_body(pos_, end);
  pos_ = end;
  last_string_body_ = body;
  last_string_escaped_ = holds_escape(body);
  if (!last_string_escaped_) {
    out.assign(body);
  } else {
    append_unescaped(out, body);  // sizes `out` itself
  }
}

bool JsonCursor::holds_escape(std::string_view body) const {
  // A checked scan of the string just passed has seen any escape in it.
  return checked_ ? scanned_escape_ : body.find('\\') != std::string_view::npos;
}

std::size_t JsonCursor::checked_string_end(std::size_t open) {
  const std::size_t n = text_.size();
  scanned_escape_ = false;
  std::size_t i = open + 1;
  while (true) {
    i = text::find_json_escape(text_.data(), i, n);
    if (i >= n || static_cast<unsigned char>(text_[i]) < 0x20) break;
    if (text_[i] == '"') return i + 1;
    // An escape.
    scanned_escape_ = true;
    if (i + 1 >= n) break;
    const char escaped = text_[i + 1];
    if (escaped != 'u') {
      if (!is_single_escape(escaped)) break;
      i += 2;
      continue;
    }
    const long unit = read_hex4(text_, i + 2);
    i += 6;
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) break;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate only stands in a pair.
      const bool escape_follows = i + 1 < n && text_[i] == '\\' && text_[i + 1] == 'u';
      const long low = escape_follows ? read_hex4(text_, i + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) break;
      i += 6;
    }
  }
  fail();
  return n;
}

std::size_t JsonCursor::checked_number_end(std::size_t start) {
  const std::size_t n = text_.size();
  std::size_t i = start;
  if (i < n && text_[i] == '-') ++i;
  const std::size_t integer_start = i;
  if (i < n && text_[i] == '0') {
    ++i;
  } else if (i < n && text_[i] >= '1' && text_[i] <= '9') {
    while (i < n && is_digit(text_[i])) ++i;
  } else {
    fail();
    return n;
  }
  std::size_t digits = i - integer_start;
  bool integer = true;
  if (i < n && text_[i] == '.') {
    integer = false;
    const std::size_t fraction_start = ++i;
    while (i < n && is_digit(text_[i])) ++i;
    if (i == fraction_start) {
      fail();
      return n;
    }
    digits += i - fraction_start;
  }
  std::size_t exponent = 0;
  std::size_t exponent_digits = 0;
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    integer = false;
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
    for (; i < n && is_digit(text_[i]); ++i, ++exponent_digits) {
      if (exponent_digits < 4) exponent = exponent * 10 + static_cast<std::size_t>(text_[i] - '0');
    }
    if (exponent_digits == 0) {
      fail();
      return n;
    }
  }
  // Integers of any width are valid JSON. A float whose size could leave the
  // range of a double is left to the full parser, which knows where it ends.
  constexpr std::size_t kFloatDigits = 100;
  constexpr std::size_t kFloatExponent = 200;
  if (!integer && (digits > kFloatDigits || exponent_digits > 3 || exponent > kFloatExponent)) {
    fail();
    return n;
  }
  return i;
}

std::size_t JsonCursor::checked_value_end(std::size_t start) {
  const std::size_t n = text_.size();
  // Whether each open container is an object; nesting stays within the
  // limit less the depth the caller walked into already.
  std::bitset<kMaxCheckedDepth> in_object;
  std::size_t depth = 0;
  std::size_t i = start;
  const auto skip_blanks = [&] {
    while (i < n && is_whitespace(text_[i])) ++i;
  };
  const auto literal = [&](std::string_view word) {
    if (text_.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  enum class Next { Value, Key, AfterValue };
  Next next = Next::Value;
  while (true) {
    switch (next) {
      case Next::Value: {
        skip_blanks();
        if (i >= n) break;
        const char c = text_[i];
        if (c == '{' || c == '[') {
          if (depth_ + depth + 1 > kMaxCheckedDepth) break;
          in_object[depth++] = c == '{';
          ++i;
          skip_blanks();
          if (i < n && text_[i] == (c == '{' ? '}' : ']')) {
            ++i;
            --depth;
            next = Next::AfterValue;
          } else {
            next = c == '{' ? Next::Key : Next::Value;
          }
          continue;
        }
        if (c == '"') {
          i = checked_string_end(i);
        } else if (c == 't' || c == 'f' || c == 'n') {
          if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) break;
        } else {
          i = checked_number_end(i);
        }
        if (broken_) return n;
        next = Next::AfterValue;
        continue;
      }
      case Next::Key: {
        skip_blanks();
        if (i >= n || text_[i] != '"') break;
        i = checked_string_end(i);
        if (broken_) return n;
        skip_blanks();
        if (i >= n || text_[i] != ':') break;
        ++i;
        next = Next::Value;
        continue;
      }
      case Next::AfterValue: {
        // The value ends where a delimiter follows; outermost, the caller's
        // next step looks for it.
        if (depth == 0) return i;
        skip_blanks();
        if (i >= n) break;
        const char c = text_[i++];
        const bool object = in_object[depth - 1];
        if (c == ',') {
          next = object ? Next::Key : Next::Value;
          continue;
        }
        if (c != (object ? '}' : ']')) break;
        --depth;
        continue;
      }
    }
    break;
  }
  fail();
  return n;
}

std::size_t JsonCursor::value_end(std::size_t start) {
  if (checked_) return checked_value_end(start);
  if (start >= text_.size()) return start;
  const char first = text_[start];
  if (first == '"') return string_end(start);
  if (first != '{' && first != '[') {
    std::size_t i = start;
    while (i < text_.size() && !is_whitespace(text_[i]) && text_[i] != ',' && text_[i] != '}' && text_[i] != ']') ++i;
    return i;
  }
  // Nesting is bounded by validation; a counter keeps this free of recursion anyway.
  std::size_t depth = 0;
  std::size_t i = start;
  while (i < text_.size()) {
    const char c = text_[i];
    if (c == '"') {
      i = string_end(i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  broken_ = true;
  return text_.size();
}

std::string_view JsonCursor::skip_value() {
  skip_whitespace();
  const std::size_t start = pos_;
  pos_ = value_end(start);
  return text_.substr(start, pos_ - start);
}

std::string_view JsonCursor::peek_value() {
  skip_whitespace();
  const std::size_t saved = pos_;
  const bool saved_broken = broken_;
  const std::string_view value = skip_value();
  pos_ = saved;
  broken_ = saved_broken;
  return value;
}

std::string_view JsonCursor::read_number() {
  if (peek() != Kind::Number) {
    broken_ = true;
    return {};
  }
  return skip_value();  // checked reading checks the number's form there
}

bool JsonCursor::read_boolean() {
  const std::string_view token = skip_value();
  if (token != "true" && token != "false") broken_ = true;
  return token == "true";
}

void JsonCursor::read_null() {
  if (skip_value() != "null") broken_ = true;
}

}  // namespace keelgard::json
