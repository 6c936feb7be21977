#pragma once
// The second attempt of a streamed request that we steered to the local model
// and the local model could not serve: the client's own request goes to the
// remote upstream instead.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "server/chat_paths.hpp"

namespace keelgard::server {

struct StreamFallback {
  // The request as it was about to go out, already carrying the client's own
  // model name and every message it came with.
  types::ChatCompletionRequest request;
  std::optional<std::string> authorization;
  std::string model_label;
};

// After the local endpoint could not be reached: whatever the remote side
// answers is streamed to the client.
boost::asio::awaitable<HandlerResult> fall_back_after_connect_failure(WorkerContext& worker, StreamFallback fallback);

// After the local endpoint refused the conversation as too long: a remote
// answer outside 2xx is handed on whole, as JSON, and logged.
boost::asio::awaitable<HandlerResult> fall_back_after_context_overflow(WorkerContext& worker, StreamFallback fallback);

}  // namespace keelgard::server
