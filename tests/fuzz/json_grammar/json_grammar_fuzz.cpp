// Any text as JSON: one checking pass of the cursor must never take a text
// the full parser refuses, and a text it takes reads the same with the
// trusting cursor that readers use on validated text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_check.hpp"
#include "json/json_cursor.hpp"
#include "json/json_validation.hpp"
#include "support/json_parser_verdict.hpp"

namespace json = keelgard::json;
using keelgard::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool checked = json::JsonValidator::checks_out(text);
  const bool parsed = keelgard::testing::parser_accepts(text);
  if (checked) {
    check(parsed, "one checking pass takes a text the parser refuses", text);
    json::JsonCursor trusting(text);
    trusting.skip_value();
    check(!trusting.broken() && trusting.at_end(), "the trusting cursor does not read the text whole", text);
  }
  json::JsonValidator validator;
  check(validator.validate(text).has_value() == parsed, "the validator and the parser disagree", text);
  return 0;
}
