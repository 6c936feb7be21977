#pragma once
// How a dialect writes errors, in the words its clients read. Each dialect
// folder defines its own (`kErrors`); chat's is also the shape of the routes
// that belong to no dialect.

#include <string_view>

#include "error/error.hpp"
#include "http/message.hpp"

namespace keelgard::dialects {

// The code or type of a refusal for a secret, in every dialect.
inline constexpr std::string_view kSecretDetected = "secret_detected";

struct ErrorShape {
  // A refusal of ours that names its kind: the boundary's checks.
  http::Response (*refusal)(unsigned status, std::string_view code, std::string_view message);
  // A body the route will not read: too large, not JSON, not a request of
  // the dialect.
  http::Response (*unreadable_body)(unsigned status, std::string_view message);
  // A request the guard refused because it holds a secret (403).
  http::Response (*secret_refusal)(std::string_view message);
  // A failure while the request was answered.
  http::Response (*failure)(const error::Error& error);
};

}  // namespace keelgard::dialects
