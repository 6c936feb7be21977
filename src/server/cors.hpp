#pragma once
// Cross-origin rules. Browsers may call the service from loopback pages and
// from origins the configuration names; any other page is refused, because
// the service spends the API keys of its configuration on behalf of callers.

#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace keelgard::server {

// True when a request carrying this Origin header may be served.
bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed_origins);

// The answer to a preflight (any OPTIONS request to a route).
http::Response preflight_response();

// Adds the headers every routed answer carries.
void add_cors_headers(http::Response& response);

}  // namespace keelgard::server
