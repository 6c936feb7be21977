#pragma once
// What kind of task a request asks for, as the keyword classifier sees it.

#include <cstdint>
#include <string>
#include <string_view>

namespace keelgard::types {

// The numeric order is part of the contract (0 to 8).
enum class Intent : std::uint8_t { Shell, SimpleCode, Debug, Architecture, Exploration, Review, Meta, Vision, Unknown };

// The upper-case label used in configuration lists and log lines ("SHELL",
// "SIMPLE_CODE", ...); any value outside the first eight prints as "UNKNOWN".
std::string_view intent_label(Intent intent);

struct IntentClassification {
  Intent intent = Intent::Unknown;
  float confidence = 0.0F;
  std::string reason;

  bool operator==(const IntentClassification&) const = default;
};

}  // namespace keelgard::types

namespace keelgard::types {

// Whether `label` names one of the nine intents ("UNKNOWN" included), in any
// letter case, as the configured intent lists are compared.
bool is_intent_label(std::string_view label);

}  // namespace keelgard::types
