/*
 * Walks a JSON object byte by byte as a state machine and stops at the first top-level "model" or
 * at the first byte that rules one out. All progress lives in members, so a key or value may be
 * split between two calls of feed at any byte. feed and finish store the outcome, while step and
 * the two end functions move the state and return it. Skipped members are not validated, and if
 * "model" occurs twice the first is taken.
 */
#include "server/body_model_scan.hpp"

#include <simdjson.h>

#include <optional>

namespace keelgard::server {
namespace {

// The longest raw key that can still spell "model": every letter escaped as \uXXXX.
constexpr std::size_t kLongestModelKey = 5 * 6;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of a JSON string from its raw contents (between the quotes), with
// escapes resolved and validated as any JSON reader would.
std::optional<std::string> decoded(std::string_view raw) {
  // The scan ends a token at its first unescaped quote, so putting the quotes back yields exactly
  // one JSON string.
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted += '"';
  quoted += raw;
  quoted += '"';
  simdjson::dom::parser parser;
  std::string_view text;
  if (parser.parse(simdjson::padded_string(quoted)).get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  // The view points into memory of the local parser, so the text must be copied before returning.
  return std::string(text);
}

}  // namespace

BodyModelScan::Result BodyModelScan::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (result_ != Result::need_more) break;
    result_ = step(c);
  }
  return result_;
}

// Settles an open scan as absent; a result already found stays, so calling this after success is
// harmless.
BodyModelScan::Result BodyModelScan::finish() {
  if (result_ == Result::need_more) result_ = Result::absent;
  return result_;
}

BodyModelScan::Result BodyModelScan::step(char c) {
  switch (step_) {
    case Step::before_object:
      if (is_blank(c)) return Result::need_more;
      if (c != '{') return Result::absent;
      step_ = Step::before_key;
      return Result::need_more;

    case Step::before_key:
      if (is_blank(c)) return Result::need_more;
      if (c != '"') return Result::absent;  // "}" here: an object without the member
      token_.clear();
      escaped_ = false;
      step_ = Step::in_key;
      return Result::need_more;

    case Step::in_key:
      if (!escaped_ && c == '"') return end_key();
      // A backslash that is itself escaped does not escape what follows: in \\" the first sets the
      // flag, the second clears it and the quote ends the key.
      escaped_ = !escaped_ && c == '\\';
      // The token may grow to 31 bytes, one past the limit, which is how end_key tells an overlong
      // key from one that just fits.
      if (token_.size() <= kLongestModelKey) token_ += c;  // a longer key is not "model" anyway
      return Result::need_more;

    case Step::after_key:
      if (is_blank(c)) return Result::need_more;
      if (c != ':') return Result::absent;
      step_ = Step::before_value;
      return Result::need_more;

    case Step::before_value:
      if (is_blank(c)) return Result::need_more;
      escaped_ = false;
      if (key_is_model_) {
        if (c != '"') return Result::absent;  // a model that is not a string names no upstream
        token_.clear();
        step_ = Step::in_model;
      } else if (c == '"') {
        step_ = Step::in_string;
      } else if (c == '{' || c == '[') {
        depth_ = 1;
        nested_in_string_ = false;
        step_ = Step::in_nested;
      } else {
        step_ = Step::in_literal;
      }
      return Result::need_more;

    case Step::in_model:
      if (!escaped_ && c == '"') return end_model();
      escaped_ = !escaped_ && c == '\\';
      token_ += c;
      return Result::need_more;

    case Step::in_string:
      if (!escaped_ && c == '"') step_ = Step::after_value;
      escaped_ = !escaped_ && c == '\\';
      return Result::need_more;

    case Step::in_literal:
      // A number or literal has no closing mark of its own. In 12, the comma ends it but also
      // separates members, so the same byte is stepped again as after_value.
      if (c != ',' && c != '}' && !is_blank(c)) return Result::need_more;
      step_ = Step::after_value;
      return step(c);

    case Step::in_nested:
      // Brackets inside strings must not count: in [{"b":"]"}] the depth goes 1, 2, 1, 0 and the
      // quoted bracket is passed over.
      if (nested_in_string_) {
        if (!escaped_ && c == '"') nested_in_string_ = false;
        escaped_ = !escaped_ && c == '\\';
      } else if (c == '"') {
        nested_in_string_ = true;
        escaped_ = false;
      } else if (c == '{' || c == '[') {
        ++depth_;
      } else if (c == '}' || c == ']') {
        if (--depth_ == 0) step_ = Step::after_value;
      }
      return Result::need_more;

    case Step::after_value:
      if (is_blank(c)) return Result::need_more;
      if (c != ',') return Result::absent;  // "}": the object ended without the member
      step_ = Step::before_key;
      return Result::need_more;
  }
  return Result::absent;
}

BodyModelScan::Result BodyModelScan::end_key() {
  if (token_ == "model") {
    key_is_model_ = true;
  } else if (token_.size() <= kLongestModelKey && token_.find('\\') != std::string::npos) {
    const auto key = decoded(token_);
    if (!key) return Result::absent;
    key_is_model_ = *key == "model";
  } else {
    key_is_model_ = false;
  }
  step_ = Step::after_key;
  return Result::need_more;
}

// The one place that sets model_, so model() is empty until the result is found. An empty string
// in the body also counts as found.
BodyModelScan::Result BodyModelScan::end_model() {
  auto model = decoded(token_);
  if (!model) return Result::absent;
  model_ = std::move(*model);
  return Result::found;
}

}  // namespace keelgard::server
