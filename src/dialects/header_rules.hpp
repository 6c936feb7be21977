#pragma once
// Rules on header values every dialect shares: which values are plain text,
// the client's authorization and key, keelgard's own bypass header, and the
// shape of a rule telling rate-limit headers apart.

#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace keelgard::dialects {

// Tells whether an answer header (name in lower case) is a rate limit.
using RateLimitHeaderName = bool (*)(std::string_view lower_name);

// Visible ASCII (0x20-0x7E) and tab only.
bool is_plain_header_text(std::string_view value);

// The first "authorization" value, unchanged, when it is plain header text.
std::optional<std::string> authorization_value(const http::Headers& headers);

// The first "x-keelgard-bypass" value is "true" in any letter case.
bool bypass_requested(const http::Headers& headers);

// The key after a leading "Bearer " or "bearer ", used to pick a key profile.
std::optional<std::string_view> client_key(const std::optional<std::string>& authorization);

// "application/json", or any application type with the "+json" suffix, with
// or without parameters; type and subtype compare case-insensitively.
bool is_json_content_type(std::string_view value);

// Why a body that is not declared as JSON is refused.
inline constexpr std::string_view kNotJsonMessage = "Expected request with `Content-Type: application/json`";

}  // namespace keelgard::dialects
