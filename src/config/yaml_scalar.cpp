/*
 * Decides what a plain YAML scalar means by trying boolean, integer and float in turn on its text,
 * and words the result for type errors. The parsers see text alone and answer nullopt when the
 * form does not match, so quoting is settled in scalar_kind before they run. describe_value takes
 * the kind from there and then parses the same text again for its value, which relies on both
 * steps using the same parsers.
 */
#include "config/yaml_scalar.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "config/config_error.hpp"

namespace keelgard::config {
namespace {

// Quoted scalars carry the tag "!"; an explicit !!str forces text as well.
bool is_plain(const YAML::Node& node) { return node.Tag() != "!" && node.Tag() != "tag:yaml.org,2002:str"; }

}  // namespace

std::optional<bool> parse_bool(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

// An empty result means the text is not an integer; a result without a magnitude means it is one
// but exceeds 64 bits. Callers must tell the two apart before using the number.
std::optional<ParsedInteger> parse_integer(std::string_view text) {
  ParsedInteger result;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    result.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size test leaves a bare "0x" to the digit check, which refuses its x. A leading zero alone
  // does not change the base: "010" is ten.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Once every character is known to be a digit of the base, from_chars below reads to the end
  // even on overflow, so a range error is the only one left to expect.
  for (char c : text) {
    const bool digit = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c < '0' + base);
    if (!digit) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc()) {
    result.magnitude = value;
  } else if (error != std::errc::result_out_of_range) {
    return std::nullopt;
  }
  return result;
}

std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Tests the text with its sign still on, so "-.nan" is not a float although "-.inf" is.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // Integer forms go first so that "0x10" gives 16. One beyond 64 bits is refused here rather than
  // rounded to a double.
  if (const auto integer = parse_integer(text)) {
    if (!integer->magnitude) return std::nullopt;
    const auto magnitude = static_cast<double>(*integer->magnitude);
    return integer->negative ? -magnitude : magnitude;
  }
  // [0-9]+(.[0-9]*)? or .[0-9]+, then an optional exponent; from_chars alone
  // would also take "inf", "nan" and hex floats, which YAML does not.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++frac_digits;
  }
  // Refuses "." and ".e5", which have no digit on either side of the point.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  // Reads body, not text, because from_chars takes no leading plus; the sign is put back at the
  // return.
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here; strtod gives infinity or zero.
    value = std::strtod(std::string(body).c_str(), nullptr);
  }
  return negative ? -value : value;
}

ScalarKind scalar_kind(const YAML::Node& node) {
  if (node.IsNull()) return ScalarKind::null;
  if (!is_plain(node)) return ScalarKind::string;
  const std::string& text = node.Scalar();
  // Asks whether parsing succeeded, not what it gave, so "false" counts as a boolean. Integer has
  // to be tried before float, since parse_float accepts "5" too.
  if (parse_bool(text)) return ScalarKind::boolean;
  if (parse_integer(text)) return ScalarKind::integer;
  if (parse_float(text)) return ScalarKind::floating;
  return ScalarKind::string;
}

std::string integer_text(const ParsedInteger& value, std::string_view written) {
  if (!value.magnitude) return std::string(written);
  // "-0x10" gives "-16", and "-0" gives "0".
  return fmt::format("{}{}", value.negative && *value.magnitude != 0 ? "-" : "", *value.magnitude);
}

std::string describe_value(const YAML::Node& node) {
  if (node.IsMap()) return "map";
  if (node.IsSequence()) return "sequence";
  if (!node.IsDefined() || node.IsNull()) return "unit value";
  const std::string& text = node.Scalar();
  switch (scalar_kind(node)) {
    case ScalarKind::null: return "unit value";
    case ScalarKind::boolean: return fmt::format("boolean `{}`", *parse_bool(text));
    case ScalarKind::integer: return fmt::format("integer `{}`", integer_text(*parse_integer(text), text));
    case ScalarKind::floating: return fmt::format("floating point `{}`", text);
    case ScalarKind::string: return fmt::format("string {}", config::quoted(text));
  }
  return "unit value";
}

}  // namespace keelgard::config
