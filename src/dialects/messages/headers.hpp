#pragma once
// The headers of the Messages dialect. Clients present their key as
// "x-api-key" (an API key) or as an "Authorization" bearer token; the
// version and beta switches travel as "anthropic-*" headers, which every
// destination needs. A remote upstream with a key of its own gets that key
// as "x-api-key" and none of the client's; otherwise the client's key
// headers go as received. The local server never sees the client's key.
// Header names are lower case here, as http::Headers stores them.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "http/message.hpp"

namespace keelgard::dialects::messages {

// The first "x-api-key" value, else the token of a first "Authorization"
// value that begins with "Bearer " or "bearer ". Values with bytes other than
// visible ASCII and tab are no key.
std::optional<std::string> client_key(const http::Headers& client);

// For a remote upstream: the JSON content type, every "anthropic-*" header,
// the key (the upstream's, or the client's "x-api-key" and "authorization"
// headers as received) and the upstream's user agent.
http::Headers remote_request_headers(const http::Headers& client, const config::UpstreamSelection& selection);

// For the local server: the JSON content type and every "anthropic-*"
// header; never a key.
http::Headers local_request_headers(const http::Headers& client);

// Where a remote call's credential comes from, as the logs name it:
// "upstream-config", "client-passthrough" or "none".
std::string_view auth_source(const http::Headers& client, const config::UpstreamSelection& selection);

// Answer headers the client gets from the upstream: "anthropic-ratelimit-*",
// "retry-after" and "request-id".
bool is_passed_on(std::string_view name);
http::Headers passed_on_headers(const http::Headers& answer);

// Answer headers recorded per model as its latest rate limits:
// "anthropic-ratelimit-*".
bool is_rate_limit(std::string_view name);

}  // namespace keelgard::dialects::messages
