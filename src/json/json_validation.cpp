#include "json/json_validation.hpp"

#include <simdjson.h>

#include <cstring>

#include "json/json_cursor.hpp"
#include "text/ascii.hpp"

namespace keelgard::json {
namespace {

using text::is_digit;

// The parser rejects integers beyond 64 bits, and such an integer may be
// anything from 19 digits up (a negative one of 19 digits already overflows).
constexpr std::size_t kWideIntegerDigits = 19;

}  // namespace

struct JsonValidator::Impl {
  simdjson::dom::parser parser;
  std::string buffer;  // padded copy of the input, reused across calls

  simdjson::error_code parse(std::string_view text) {
    buffer.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    buffer.assign(text);
    return parser.parse(buffer.data(), buffer.size(), false).error();
  }
};

JsonValidator::JsonValidator() : impl_(std::make_unique<Impl>()) {}
JsonValidator::~JsonValidator() = default;
JsonValidator::JsonValidator(JsonValidator&&) noexcept = default;
JsonValidator& JsonValidator::operator=(JsonValidator&&) noexcept = default;

std::size_t JsonValidator::max_depth() { return simdjson::DEFAULT_MAX_DEPTH; }

bool JsonValidator::checks_out(std::string_view text) {
  JsonCursor cursor(text, JsonCursor::Grammar::Checked);
  cursor.skip_value();
  return !cursor.broken() && cursor.at_end();
}

std::expected<void, std::string> JsonValidator::validate(std::string_view text) {
  // Nearly every text is well-formed and plain, and one checking pass of the
  // cursor accepts it without building the parser's document. That pass is
  // never laxer than the parser, so the parser only sees what it refuses, and
  // has the last word on it and the words for the fault.
  if (checks_out(text)) return {};
  auto error = impl_->parse(text);
  if (error == simdjson::NUMBER_ERROR) {
    // Perhaps only wide integers: hide them and let the parser judge the rest.
    std::string masked(text);
    if (mask_wide_integers(masked)) error = impl_->parse(masked);
  }
  if (error == simdjson::SUCCESS) return {};
  return std::unexpected(std::string(simdjson::error_message(error)));
}

bool mask_wide_integers(std::string& text) {
  bool masked = false;
  bool in_string = false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (in_string) {
      // Jump to the next quote; it closes the string unless an odd run of
      // backslashes escapes it.
      const void* hit = std::memchr(text.data() + i, '"', n - i);
      if (hit == nullptr) break;
      const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      std::size_t slashes = 0;
      while (quote - slashes > i && text[quote - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) in_string = false;
      i = quote + 1;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (text[i] == '-') ++i;
    const std::size_t digits_start = i;
    while (i < n && is_digit(text[i])) ++i;
    const std::size_t digits = i - digits_start;
    const bool has_fraction_or_exponent = i < n && (text[i] == '.' || text[i] == 'e' || text[i] == 'E');
    if (!has_fraction_or_exponent && digits >= kWideIntegerDigits && text[digits_start] != '0') {
      text[start] = '0';
      for (std::size_t k = start + 1; k < i; ++k) text[k] = ' ';
      masked = true;
      continue;
    }
    // Step over the rest of the number so exponent digits are not taken for an integer.
    if (i < n && text[i] == '.') {
      ++i;
      while (i < n && is_digit(text[i])) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
      while (i < n && is_digit(text[i])) ++i;
    }
  }
  return masked;
}

}  // namespace keelgard::json
