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
