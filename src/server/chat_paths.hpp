#pragma once
// The non-streamed ways a chat-completion request is served: the local model,
// the remote upstream, and the bypass straight to the remote upstream.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "http/message.hpp"
#include "server/router.hpp"
#include "types/chat_request.hpp"

namespace keelgard::server {

using HandlerResult = std::expected<http::Response, error::Error>;

// What a local answer saying "conversation too long" means to the caller.
enum class LocalOverflow {
  pass_on,    // the client named the local model: it gets the local answer
  fall_back,  // we chose the local model: the answer is an error, so the caller can go remote
};

// Sends the request, unchanged, to the local model endpoint and hands its
// answer back with its status; counts the call and its tokens.
boost::asio::awaitable<HandlerResult> local_llm_passthrough(WorkerContext& worker,
                                                            types::ChatCompletionRequest request,
                                                            LocalOverflow overflow = LocalOverflow::pass_on);

// Decides the path of one chat-completion request and counts it.
boost::asio::awaitable<HandlerResult> chat_completions_handler(WorkerContext& worker, http::Headers headers,
                                                               types::ChatCompletionRequest request);

// Streamed requests: local first when the request qualifies, with fallbacks.
boost::asio::awaitable<HandlerResult> stream_chat_completions(WorkerContext& worker,
                                                              types::ChatCompletionRequest request,
                                                              std::optional<std::string> authorization);

// Forwards to the upstream chosen for the model and the client's key, and
// hands its answer back with its status and rate-limit headers.
boost::asio::awaitable<HandlerResult> non_stream_chat_completions(WorkerContext& worker,
                                                                  types::ChatCompletionRequest request,
                                                                  std::optional<std::string> authorization);

// The same forwarding for a client that asked to skip local routing; counted
// as a bypass and not logged.
boost::asio::awaitable<HandlerResult> upstream_passthrough(WorkerContext& worker, types::ChatCompletionRequest request,
                                                           std::optional<std::string> authorization);

}  // namespace keelgard::server
