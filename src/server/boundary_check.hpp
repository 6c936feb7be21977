#pragma once
// What a request must show before any route reads or forwards it: a Host the
// service answers to and, on a gateway with client keys, one of those keys.
// A refusal is written in the route's own error shape, so each client reads
// it as it reads any other error of that API.

#include <optional>
#include <string_view>

#include "config/config.hpp"
#include "http/message.hpp"
#include "server/client_keys.hpp"
#include "dialects/chat/errors.hpp"
#include "server/handler_result.hpp"

namespace keelgard::server {

struct BoundaryRoute {
  const dialects::ErrorShape* shape = &dialects::chat::kErrors;
  bool needs_client_key = true;  // all but /health
};

// The answer that ends the request here, or nothing when it may go on. A
// request let through on a client key loses its credential headers: no key
// of a client ever reaches an upstream.
std::optional<http::Response> refuse_at_boundary(const config::ServerConfig& server, const ClientKeyTable& client_keys,
                                                 BoundaryRoute route, http::Request& request);

}  // namespace keelgard::server
