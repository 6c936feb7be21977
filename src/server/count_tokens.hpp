#pragma once
// "/v1/messages/count_tokens": the count is asked where the request would be
// answered.

#include <boost/asio/awaitable.hpp>

#include "dialects/dialect.hpp"
#include "http/message.hpp"
#include "server/dialect_route.hpp"
#include "server/handler_result.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

// Counted where the request would be answered: the local server when the
// plan goes local first, with the body it would get there; else the remote
// upstream. A local server that cannot be reached, or that serves no
// count_tokens (404), leaves the count to the remote side when the plan has
// one. Not a completion: nothing is counted in the statistics.
boost::asio::awaitable<HandlerResult> answer_count_tokens(WorkerContext& worker, const DialectRoute& route,
                                                          const http::Request& request, dialects::Dialect& dialect);

}  // namespace keelgard::server
