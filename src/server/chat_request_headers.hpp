#pragma once
// What the chat route reads from the client's headers.

#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace keelgard::server {

// Visible ASCII (0x20-0x7E) and tab only.
bool is_plain_header_text(std::string_view value);

// The first "authorization" value, unchanged, when it is plain header text.
std::optional<std::string> authorization_value(const http::Headers& headers);

// The first "x-keelgard-bypass" value is "true" in any letter case.
bool bypass_requested(const http::Headers& headers);

// The key after a leading "Bearer " or "bearer ", used to pick a key profile.
std::optional<std::string_view> client_key(const std::optional<std::string>& authorization);

}  // namespace keelgard::server
