/*
 * Names a role by its numeric value, so the array must keep the enum's order.
 */
#include "types/message_role.hpp"

#include <array>
#include <cstddef>

namespace keelgard::types {

std::string_view role_name(MessageRole role) {
  static constexpr std::array<std::string_view, 4> kNames = {"system", "user", "assistant", "tool"};
  return kNames[static_cast<std::size_t>(role)];
}

}  // namespace keelgard::types
