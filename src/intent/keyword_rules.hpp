#pragma once
// The classifier's rules: keyword lists tested in a fixed order, the first
// rule with a keyword in the text deciding.

#include <span>
#include <string_view>

#include "types/intent.hpp"

namespace keelgard::intent {

struct KeywordRule {
  types::Intent intent;
  float confidence;
  std::string_view reason;
  std::span<const std::string_view> keywords;  // lower-case ASCII
};

std::span<const KeywordRule> keyword_rules();

}  // namespace keelgard::intent
