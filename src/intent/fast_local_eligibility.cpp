/*
 * Looks the classification's label up in the configured intents and, at the first match, lets
 * confidence against threshold settle the answer; later duplicates of that label are never
 * reached.
 */
#include "intent/fast_local_eligibility.hpp"

#include <string_view>

#include "text/ascii.hpp"

namespace keelgard::intent {

bool fast_local_eligible(const types::IntentClassification& classification, const config::RoutingConfig& routing) {
  const std::string_view label = types::intent_label(classification.intent);
  for (const auto& entry : routing.fast_local_intents) {
    if (!text::equals_ignoring_ascii_case(entry, label)) continue;
    // >= is false when either side is NaN.
    return classification.confidence >= routing.confidence_threshold;
  }
  return false;
}

}  // namespace keelgard::intent
