#pragma once
// A forward-only reader over JSON text. Over text that already passed
// validation (JsonValidator) it trusts the grammar, so it is small and fast;
// over text nobody checked it can check the grammar itself as it reads, so one
// pass both validates and reads. Either way it never reads out of bounds: text
// it cannot follow marks it broken instead.

#include <cstddef>
#include <string>
#include <string_view>

namespace keelgard::json {

class JsonCursor {
 public:
  enum class Kind { Object, Array, String, Number, Boolean, Null, End };

  // Trusted: the text passed validation. Checked: every step checks the
  // grammar (UTF-8, string escapes and control bytes, number forms, commas,
  // nesting depth) and marks the cursor broken where the text breaks it. A
  // checked cursor is stricter than the validator, never laxer: a text whose
  // whole reading it finishes unbroken is one the validator accepts; what it
  // refuses may still be valid (a float it leaves to the full parser, say).
  enum class Grammar { Trusted, Checked };

  // Objects and arrays a checked cursor follows nest at most this deep, the
  // outermost level included: half what the validator allows.
  static constexpr std::size_t kMaxCheckedDepth = 512;

  explicit JsonCursor(std::string_view text, Grammar grammar = Grammar::Trusted);

  // Kind of the value at the cursor (after white space).
  Kind peek();

  // Objects: enter_object() at '{', then next_key() until it gives false
  // (it consumes the closing '}'); read or skip each member's value between.
  void enter_object();
  // The next member's key, unescaped into `scratch` when it holds escapes;
  // the cursor is left at the member's value.
  bool next_key(std::string_view& key, std::string& scratch);

  // Arrays: enter_array() at '[', then next_element() until it gives false.
  void enter_array();
  bool next_element();

  // Appends the unescaped string at the cursor to `out` (after clearing it).
  void read_string(std::string& out);
  // The text of the number at the cursor.
  std::string_view read_number();
  bool read_boolean();
  void read_null();
  // Steps over the value at the cursor; gives its exact text.
  std::string_view skip_value();

  // The exact text of the value at the cursor, without moving.
  std::string_view peek_value();

  // True when the text did not follow the grammar the cursor expects.
  bool broken() const { return broken_; }

  const std::string_view& text() const { return text_; }
  // Where the cursor is, as an offset into the text.
  std::size_t position() const { return pos_; }
  // White space stepped over between tokens so far (not inside values that
  // were skipped whole).
  std::size_t whitespace_skipped() const { return whitespace_skipped_; }
  // Whether the key last given by next_key was written with escapes.
  bool last_key_escaped() const { return last_key_escaped_; }
  // The text between the quotes of the string last read by read_string, and
  // whether it holds escapes.
  std::string_view last_string_body() const { return last_string_body_; }
  bool last_string_escaped() const { return last_string_escaped_; }
  // True when only white space is left.
  bool at_end();

 private:
  void skip_whitespace();
  // Marks the cursor broken and moves it to the end of the text.
  void fail();
  // Offset just past the closing quote of the string starting at `open`.
  std::size_t string_end(std::size_t open);
  std::size_t checked_string_end(std::size_t open);
  // Whether the string body just passed holds an escape.
  bool holds_escape(std::string_view body) const;
  // Offset just past the number starting at `start`, checked.
  std::size_t checked_number_end(std::size_t start);
  // Offset just past the value starting at `start`, checking everything in it.
  std::size_t checked_value_end(std::size_t start);
  // Opening and closing a container the caller walks into.
  void opened();
  void closed();
  // The text between the quotes of the string [open, end).
  std::string_view string_body(std::size_t open, std::size_t end) const;
  std::size_t value_end(std::size_t start);
  void expect(char c);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool broken_ = false;
  bool checked_ = false;
  // Checked reading: whether the container last entered has no member yet
  // (a comma may not come first), and how deep the caller is.
  bool just_opened_ = false;
  std::size_t depth_ = 0;
  // Whether the last checked string scan met a backslash.
  bool scanned_escape_ = false;
  std::size_t whitespace_skipped_ = 0;
  bool last_key_escaped_ = false;
  std::string_view last_string_body_;
  bool last_string_escaped_ = false;
};

// Appends the decoded form of a JSON string body (the text between the
// quotes) to `out`.
void append_unescaped(std::string& out, std::string_view body);

}  // namespace keelgard::json
