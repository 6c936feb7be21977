#pragma once
// Reading a JSON text in one pass: the reader's steps run over a cursor that
// checks the grammar as it goes. A text that pass does not finish cleanly (a
// fault, or a rare form it leaves to the full parser) is judged by the
// validator and, when valid, read again by the same steps trusting it, so
// the outcome never depends on which pass took the text.

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/json_cursor.hpp"
#include "json/json_validation.hpp"

namespace keelgard::json {

// What `read(cursor)` gives for `text`; nothing when the text is not JSON.
template <typename Read>
auto read_checked(JsonValidator& validator, std::string_view text, Read&& read)
    -> std::optional<std::invoke_result_t<Read&, JsonCursor&>> {
  {
    JsonCursor checked(text, JsonCursor::Grammar::Checked);
    auto result = read(checked);
    if (!checked.broken() && checked.at_end()) return result;
  }
  if (!validator.validate(text)) return std::nullopt;
  JsonCursor trusted(text);
  return read(trusted);
}

}  // namespace keelgard::json
