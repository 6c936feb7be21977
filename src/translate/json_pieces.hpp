#pragma once
// The two small JSON helpers both directions of the translation write and
// read with.

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/json_writer.hpp"

namespace keelgard::translate {

// `text` as a JSON string literal.
inline std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

// A member that is a string; nothing when absent or of another kind.
inline std::optional<std::string_view> string_member(simdjson::dom::object object, std::string_view key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

}  // namespace keelgard::translate
