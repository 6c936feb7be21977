#pragma once
// The keyword classifier: guesses the kind of task from the last user
// message alone, by fixed keyword lists tested in a fixed order. Pure: no
// configuration, no state, no I/O, no failure.

#include <span>
#include <string_view>

#include "types/intent.hpp"

namespace keelgard::intent {

class FastClassifier {
 public:
  // Classifies one user text, as written (lower-casing is the classifier's).
  static types::IntentClassification classify_text(std::string_view text);
  // Classifies a user text given in parts, read as if joined with a line
  // feed, each in place.
  static types::IntentClassification classify_parts(std::span<const std::string_view> parts);
  // What a conversation without a user text is taken for.
  static types::IntentClassification no_user_text();
};

}  // namespace keelgard::intent
