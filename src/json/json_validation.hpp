#pragma once
// Full validation of a JSON text before anything reads it: grammar, UTF-8,
// unescaped control characters, lone surrogates, number forms and nesting
// depth. Readers downstream trust what passes here.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace keelgard::json {

class JsonValidator {
 public:
  JsonValidator();
  ~JsonValidator();
  JsonValidator(JsonValidator&&) noexcept;
  JsonValidator& operator=(JsonValidator&&) noexcept;

  // Success, or the reason the text is not one well-formed JSON value.
  // Integers too wide for 64 bits are valid JSON and are accepted.
  std::expected<void, std::string> validate(std::string_view text);

  // Objects and arrays may nest this deep, the outermost level included.
  static std::size_t max_depth();

  // Whether one checking pass of JsonCursor takes the text whole. Never true
  // for a text validate() refuses; may be false for one it accepts.
  static bool checks_out(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Replaces, outside strings, every integer of 19 digits or more with "0" and
// blanks of the same total length, so the text keeps its structure and its
// offsets. Returns whether anything was replaced.
bool mask_wide_integers(std::string& text);

}  // namespace keelgard::json
