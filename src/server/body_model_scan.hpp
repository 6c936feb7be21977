#pragma once
// Finds the top-level "model" of a JSON body from its first bytes, as they
// arrive, without holding or parsing the rest: a pass-through chooses its
// upstream by it and streams everything after it unread. The scan follows
// the object's structure just far enough to skip the members before
// "model" (strings, numbers, literals, nested values).

#include <string>
#include <string_view>

namespace keelgard::server {

class BodyModelScan {
 public:
  enum class Result {
    need_more,  // the bytes so far do not tell yet
    found,      // model() holds the top-level "model" string
    absent,     // not a JSON object, no "model" member, or one that is not a string
  };

  // Scans `bytes`, the continuation of everything fed before. Once the
  // result is found or absent, further bytes change nothing.
  Result feed(std::string_view bytes);
  // The body has ended: what still needed more finds no model.
  Result finish();
  const std::string& model() const { return model_; }

 private:
  enum class Step {
    before_object,
    before_key,
    in_key,
    after_key,
    before_value,
    in_model,
    in_string,
    in_literal,
    in_nested,
    after_value,
  };

  Result step(char c);
  Result end_key();
  Result end_model();

  Step step_ = Step::before_object;
  Result result_ = Result::need_more;
  bool escaped_ = false;          // the last byte inside a string was an unescaped backslash
  bool nested_in_string_ = false;  // inside a string within a nested value
  std::size_t depth_ = 0;         // of a nested value being skipped
  std::string token_;             // the raw text of the current key, or of the model string
  bool key_is_model_ = false;
  std::string model_;
};

}  // namespace keelgard::server
