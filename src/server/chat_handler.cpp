#include "log/log.hpp"
#include "server/chat_dialect.hpp"
#include "server/chat_paths.hpp"
#include "server/chat_request_headers.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {

boost::asio::awaitable<HandlerResult> chat_completions_handler(WorkerContext& worker, http::Headers headers,
                                                               types::ChatCompletionRequest request,
                                                               const types::MessageSources& sources) {
  const AppState& state = *worker.state;
  const auto authorization = authorization_value(headers);
  state.request_count->write([](std::uint64_t& count) { ++count; });
  const bool bypass = bypass_requested(headers);
  const bool stream = request.stream.value_or(false);
  KG_INFO(log::Target::server, "Chat completion request: model={}, messages={}, stream={}, bypass={}",
          text::one_line(request.model), request.messages.size(), stream, bypass);

  ChatDialect chat(request, authorization, worker.usage_reader, sources);
  const routing::Plan plan = routing::plan_route(state.config, chat.routing_view(bypass));
  if (stream) co_return co_await answer_streamed(worker, plan, chat);
  co_return co_await answer_whole(worker, plan, chat);
}

}  // namespace keelgard::server
