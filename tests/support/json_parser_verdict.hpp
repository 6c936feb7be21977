#pragma once
// The full parser's own verdict on a JSON text, with integers too wide for
// 64 bits accepted the way the validator accepts them: the reference that a
// faster checking reader is held against.

#include <simdjson.h>

#include <string>
#include <string_view>

#include "json/json_validation.hpp"

namespace keelgard::testing {

inline bool parser_accepts(std::string_view text) {
  simdjson::dom::parser parser;
  const std::string copy(text);  // the parser pads its own copy of a std::string
  auto error = parser.parse(copy).error();
  if (error == simdjson::NUMBER_ERROR) {
    std::string masked(text);
    if (json::mask_wide_integers(masked)) error = parser.parse(masked).error();
  }
  return error == simdjson::SUCCESS;
}

}  // namespace keelgard::testing
