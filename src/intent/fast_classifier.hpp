#pragma once
// The keyword classifier: guesses the kind of task from the last user
// message alone, by fixed keyword lists tested in a fixed order. Pure: no
// configuration, no state, no I/O, no failure.

#include <span>

#include "types/chat_request.hpp"
#include "types/intent.hpp"

namespace keelgard::intent {

class FastClassifier {
 public:
  static types::IntentClassification classify_fast(std::span<const types::ChatMessage> messages);
};

}  // namespace keelgard::intent
