#pragma once
// The chat-completion route: the handler runs the routing plan of a request
// with the executor of its answer kind.

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "server/executors.hpp"
#include "server/router.hpp"
#include "types/chat_request.hpp"

namespace keelgard::server {

// Counts and logs one chat-completion request, then carries out its plan.
boost::asio::awaitable<HandlerResult> chat_completions_handler(WorkerContext& worker, http::Headers headers,
                                                               types::ChatCompletionRequest request);

}  // namespace keelgard::server
