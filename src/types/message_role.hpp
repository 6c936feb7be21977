#pragma once
// Who speaks a conversation item, in every dialect's conversation.

#include <cstdint>
#include <string_view>

namespace keelgard::types {

enum class MessageRole : std::uint8_t { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view role_name(MessageRole role);

}  // namespace keelgard::types
