#pragma once
// The chat-completion route: the handler runs the routing plan of a request
// with the executor of its answer kind.

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "server/executors.hpp"
#include "server/worker_context.hpp"
#include "types/chat_request.hpp"
#include "types/message_sources.hpp"

namespace keelgard::server {

// Counts and logs one chat-completion request, then carries out its plan.
// `body` is what the request was read from, alive until the handler ends:
// the guard scans it, and `sources` lets the upstream calls copy the messages
// that pass unchanged.
boost::asio::awaitable<HandlerResult> chat_completions_handler(WorkerContext& worker, http::Headers headers,
                                                               types::ChatCompletionRequest request,
                                                               std::string_view body,
                                                               const types::MessageSources& sources);

}  // namespace keelgard::server
