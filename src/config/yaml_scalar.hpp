#pragma once
// What a YAML scalar means under the core schema (null, boolean, integer,
// float or string), and how a value is named in a type error.

#include <yaml-cpp/node/node.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keelgard::config {

enum class ScalarKind { null, boolean, integer, floating, string };

// Kind of a scalar or null node; quoted scalars are always strings.
ScalarKind scalar_kind(const YAML::Node& node);

std::optional<bool> parse_bool(std::string_view text);

struct ParsedInteger {
  bool negative = false;
  std::optional<std::uint64_t> magnitude;  // absent when it does not fit 64 bits
};
// Decimal, "0x", "0o" and "0b" forms with an optional sign.
std::optional<ParsedInteger> parse_integer(std::string_view text);

// Floats of the core schema, including ".inf" and ".nan"; integers too.
std::optional<double> parse_float(std::string_view text);

// How a node shows up in "invalid type: {}, expected ...": "integer `5`",
// "string \"abc\"", "map", "sequence", "unit value", ...
std::string describe_value(const YAML::Node& node);

// Text of an integer value for error messages: its decimal value when it fits
// 64 bits, else the text as written.
std::string integer_text(const ParsedInteger& value, std::string_view written);

}  // namespace keelgard::config
