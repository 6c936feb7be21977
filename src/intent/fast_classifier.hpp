#pragma once
// The keyword classifier: guesses the kind of task from the last user
// message alone, by fixed keyword lists tested in a fixed order. Pure: no
// configuration, no state, no I/O, no failure.

#include <span>
#include <string_view>

#include "types/chat_request.hpp"
#include "types/intent.hpp"

namespace keelgard::intent {

class FastClassifier {
 public:
  // Classifies the last user message of a chat conversation.
  static types::IntentClassification classify_fast(std::span<const types::ChatMessage> messages);
  // Classifies one user text, as written (lower-casing is the classifier's).
  static types::IntentClassification classify_text(std::string_view text);
};

}  // namespace keelgard::intent
