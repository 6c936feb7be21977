#pragma once
// The Messages routes: "/v1/messages" is answered as every completion is,
// "/v1/messages/count_tokens" asks the side the request would go to. The
// body is read once, into a record of where its parts are; every attempt's
// body is written from the client's bytes.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

#include "dialects/dialect.hpp"
#include "http/message.hpp"
#include "server/dialect_request.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

std::expected<std::unique_ptr<DialectRequest>, dialects::Rejection> read_messages(WorkerContext& worker,
                                                                                  const http::Request& request);

// Counted where the request would be answered: the local server when the
// plan goes local first, with the body it would get there; else the remote
// upstream. A local server that cannot be reached, or that serves no
// count_tokens (404), leaves the count to the remote side when the plan has
// one. Not a completion: nothing is counted in the statistics.
boost::asio::awaitable<HandlerResult> answer_count_tokens(WorkerContext& worker, const DialectRoute& route,
                                                          const http::Request& request, DialectRequest& read);

}  // namespace keelgard::server
