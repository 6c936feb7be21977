#pragma once
// The one path of every dialect's request: what cannot be routed (another
// method where only POST is served, too large, not JSON, not a request of the
// dialect) is refused in the dialect's error shape without being counted;
// the rest is answered by the route, and a failure is written in that shape
// too.

#include <boost/asio/awaitable.hpp>

#include "dialects/dialect.hpp"
#include "http/message.hpp"
#include "routing/header_lookup.hpp"
#include "server/dialect_route.hpp"
#include "server/handler_result.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

boost::asio::awaitable<http::Response> serve_dialect(WorkerContext& worker, const DialectRoute& route,
                                                     http::Request request);

// The request's headers as routing rules read them; the lookup reads the
// request, which outlives it.
routing::HeaderLookup routing_headers(const http::Request& request);

// The answer of a completion: counted and logged, planned, guarded, then
// carried out by the executor of its answer kind.
boost::asio::awaitable<HandlerResult> answer_planned(WorkerContext& worker, const DialectRoute& route,
                                                     const http::Request& request, dialects::Dialect& dialect);

}  // namespace keelgard::server
