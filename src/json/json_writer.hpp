#pragma once
// A small, fast, compact JSON writer. It writes exactly what it is told, in
// the order it is told, which is what the wire needs: field order, float forms
// and raw pass-through of values we never parsed into our own types.

#include <cstdint>
#include <string>
#include <string_view>

namespace keelgard::json {

// Appends `text` to `out` as a JSON string literal (with quotes), escaping
// quotes, backslashes and control characters.
void append_escaped(std::string& out, std::string_view text);

// True when `body`, the text between the quotes of a JSON string, is exactly
// what append_escaped writes for the string it stands for: only the escapes
// it uses (\" \\ \n \r \t \b \f, and \u00xx in lower case for the other
// control bytes), every other character as itself.
bool escapes_as_written(std::string_view body);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& string(std::string_view value);
  Writer& boolean(bool value);
  Writer& null();
  Writer& uint(std::uint64_t value);
  Writer& int64(std::int64_t value);
  // Shortest text that reads back to the same single-precision value, always
  // with a decimal point or an exponent (1.0f -> "1.0").
  Writer& float32(float value);
  Writer& float64(double value);
  // Writes already-valid JSON text as a value, byte for byte.
  Writer& raw(std::string_view json_text);

 private:
  void before_value();

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace keelgard::json
