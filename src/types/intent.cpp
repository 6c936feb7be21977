/*
 * Labels intents by their position in a fixed array, and checks a configured label against that
 * same array so both agree on the spelling.
 */
#include "types/intent.hpp"

#include <array>

#include "text/ascii.hpp"

namespace keelgard::types {

std::string_view intent_label(Intent intent) {
  static constexpr std::array<std::string_view, 8> kLabels = {
      "SHELL", "SIMPLE_CODE", "DEBUG", "ARCHITECTURE", "EXPLORATION", "REVIEW", "META", "VISION",
  };
  const auto index = static_cast<std::size_t>(intent);
  return index < kLabels.size() ? kLabels[index] : std::string_view("UNKNOWN");
}

bool is_intent_label(std::string_view label) {
  // Includes Unknown (8), whose label comes from the fallback past the array's end.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(Intent::Unknown); ++i) {
    if (text::equals_ignoring_ascii_case(label, intent_label(static_cast<Intent>(i)))) return true;
  }
  return false;
}

}  // namespace keelgard::types
