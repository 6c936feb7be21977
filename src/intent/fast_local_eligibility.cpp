#include "intent/fast_local_eligibility.hpp"

#include <string_view>

namespace keelgard::intent {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool fast_local_eligible(const types::IntentClassification& classification, const config::RoutingConfig& routing) {
  const std::string_view label = types::intent_label(classification.intent);
  for (const auto& entry : routing.fast_local_intents) {
    if (!equals_ignoring_ascii_case(entry, label)) continue;
    // >= is false when either side is NaN.
    return classification.confidence >= routing.confidence_threshold;
  }
  return false;
}

}  // namespace keelgard::intent
