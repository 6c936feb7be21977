#pragma once
// The Messages routes: "/v1/messages" runs a request's routing plan with the
// executor of its answer kind, "/v1/messages/count_tokens" asks the side the
// request would go to. Every answer of our own on them is in the dialect's
// error shape.

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

enum class MessagesRoute { messages, count_tokens };

// Refuses what cannot be routed (too large, not JSON, not a Messages
// request) without counting it, then counts, logs and answers the request.
boost::asio::awaitable<http::Response> messages_route(WorkerContext& worker, http::Request request,
                                                      MessagesRoute route);

}  // namespace keelgard::server
