#include "types/intent.hpp"

#include <array>

namespace keelgard::types {

std::string_view intent_label(Intent intent) {
  static constexpr std::array<std::string_view, 8> kLabels = {
      "SHELL", "SIMPLE_CODE", "DEBUG", "ARCHITECTURE", "EXPLORATION", "REVIEW", "META", "VISION",
  };
  const auto index = static_cast<std::size_t>(intent);
  return index < kLabels.size() ? kLabels[index] : std::string_view("UNKNOWN");
}

}  // namespace keelgard::types
