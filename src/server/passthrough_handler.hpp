#pragma once
// Every /v1 route keelgard does not serve itself is passed through to an
// upstream as the client sent it: method, path, query, headers but the
// hop-by-hop ones, and the body streamed both ways. Nothing of it enters
// the chat statistics.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

enum class Passthrough {
  // "/v1/responses" and below: the Responses catch-all (server.upstream_url)
  // with the client's authorization.
  responses,
  // Any other /v1 path: the upstream the body's top-level "model" resolves
  // to, as a chat request's would; without one, server.upstream_url.
  by_model,
};

// Where a path goes when no route of keelgard's own serves it; nothing for
// paths outside /v1, which stay unknown (404).
std::optional<Passthrough> passthrough_of(std::string_view path);

// Forwards the request and hands the upstream's answer back as it arrives.
// A body past server.passthrough_body_limit_bytes gets 413: at once when its
// length is announced, else as soon as the count passes the limit (the
// upstream call is then aborted, and an answer already under way is cut).
boost::asio::awaitable<http::Response> passthrough_route(WorkerContext& worker, http::Request request,
                                                         Passthrough kind);

}  // namespace keelgard::server
