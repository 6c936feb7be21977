#pragma once
// The Responses route: "POST /v1/responses" runs a request's routing plan with
// the executor of its answer kind, going local natively, or translated to
// chat completions for a local server that speaks only those. Every answer
// of our own on it is in the OpenAI error shape.

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

// Refuses what cannot be routed (another method, too large, not JSON, not a
// Responses request) without counting it, then counts, logs and answers the
// request.
boost::asio::awaitable<http::Response> responses_route(WorkerContext& worker, http::Request request);

}  // namespace keelgard::server
