#include "server/chat_paths.hpp"

namespace keelgard::server {

boost::asio::awaitable<HandlerResult> stream_chat_completions(WorkerContext&, types::ChatCompletionRequest,
                                                              std::optional<std::string>) {
  co_return std::unexpected(error::Error::upstream("streaming is not available yet"));
}

}  // namespace keelgard::server
