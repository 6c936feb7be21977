#pragma once
// How a route writes its own errors, in the words its clients read: chat
// completions (and the routes of no dialect) {"error":{"code":..,"message":..}},
// Messages and Responses their APIs' shapes. Refusals of a body the route
// will not read keep each dialect's historic form (plain text on chat).

#include <expected>
#include <string_view>

#include "error/error.hpp"
#include "http/message.hpp"

namespace keelgard::server {

// What a route's answer comes to: the response, or the failure it is written
// from in the route's shape.
using HandlerResult = std::expected<http::Response, error::Error>;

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

extern const ErrorShape kChatErrors;
extern const ErrorShape kMessagesErrors;
extern const ErrorShape kResponsesErrors;

}  // namespace keelgard::server
