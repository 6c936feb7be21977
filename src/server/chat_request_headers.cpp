/*
 * Picks the authorization value, the bypass wish and the client's key out of the request headers,
 * treating a missing or unusable header as simply not given.
 */
#include "server/chat_request_headers.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace keelgard::server {

bool is_plain_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up fail the upper bound, so UTF-8 text outside ASCII is turned down, as are
    // line breaks and DEL (0x7F).
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

std::optional<std::string> authorization_value(const http::Headers& headers) {
  const auto value = headers.find("authorization");
  if (!value || !is_plain_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

bool bypass_requested(const http::Headers& headers) {
  const auto value = headers.find("x-keelgard-bypass");
  return value && text::equals_ignoring_ascii_case(*value, "true");
}

std::optional<std::string_view> client_key(const std::optional<std::string>& authorization) {
  if (!authorization) return std::nullopt;
  const std::string_view value = *authorization;
  // "Bearer abc" gives "abc", a bare "Bearer " gives an empty key rather than none, and "BEARER
  // abc" gives nothing. The result is a view into the caller's string and must not outlive it.
  if (value.starts_with("Bearer ") || value.starts_with("bearer ")) return value.substr(7);
  return std::nullopt;
}

}  // namespace keelgard::server
