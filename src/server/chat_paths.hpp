#pragma once
// The chat-completion route: the handler runs the routing plan of a request
// with the executor of its answer kind, a whole body or an event stream.

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "error/error.hpp"
#include "http/message.hpp"
#include "routing/plan.hpp"
#include "server/dialect.hpp"
#include "server/router.hpp"
#include "types/chat_request.hpp"

namespace keelgard::server {

using HandlerResult = std::expected<http::Response, error::Error>;

// Counts and logs one chat-completion request, then carries out its plan.
boost::asio::awaitable<HandlerResult> chat_completions_handler(WorkerContext& worker, http::Headers headers,
                                                               types::ChatCompletionRequest request);

// The plan of a request answered with one whole body: the local model's or
// the upstream's status and body, handed on after it was read.
boost::asio::awaitable<HandlerResult> answer_whole(WorkerContext& worker, const routing::Plan& plan,
                                                   Dialect& dialect);

// The plan of a request answered with an event stream, handed on as soon as
// the answering endpoint's head arrives.
boost::asio::awaitable<HandlerResult> answer_streamed(WorkerContext& worker, const routing::Plan& plan,
                                                      Dialect& dialect);

}  // namespace keelgard::server
