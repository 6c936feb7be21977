/*
 * Takes one chat-completion request through its whole life: counted, logged, wrapped in a
 * ChatDialect, planned, shown to the guard, then answered as a stream or in one piece. The
 * handler's own locals own what the dialect refers to, and they stay in the coroutine frame until
 * the awaited executor is done.
 */
#include "json/json_writer.hpp"
#include "log/log.hpp"
#include "server/chat_dialect.hpp"
#include "server/chat_paths.hpp"
#include "server/chat_request_headers.hpp"
#include "server/guard_stage.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {
namespace {

// Builds {"error":{"code":...,"message":...}} with status 403. The writer appends straight into
// body, so both objects are closed before body is moved into the response.
http::Response secret_refusal(std::string_view message) {
  std::string body;
  json::Writer w(body);
  w.begin_object().key("error").begin_object();
  w.key("code").string(kSecretDetected);
  w.key("message").string(message);
  w.end_object().end_object();
  return http::Response::with_body(403, "application/json", std::move(body));
}

}  // namespace

boost::asio::awaitable<HandlerResult> chat_completions_handler(WorkerContext& worker, http::Headers headers,
                                                               types::ChatCompletionRequest request,
                                                               std::string_view body,
                                                               const types::MessageSources& sources) {
  const AppState& state = *worker.state;
  // Kept in a named local because ChatDialect stores a reference to it, which has to hold across
  // the co_awaits below.
  const auto authorization = authorization_value(headers);
  state.request_count->write([](std::uint64_t& count) { ++count; });
  const bool bypass = bypass_requested(headers);
  // A request that leaves out "stream" is answered whole.
  const bool stream = request.stream.value_or(false);
  KG_INFO(log::Target::server, "Chat completion request: model={}, messages={}, stream={}, bypass={}",
          text::one_line(request.model), request.messages.size(), stream, bypass);

  ChatDialect chat(request, authorization, worker.usage_reader, sources);
  chat.set_request_bytes(body.size());
  const routing::RoutingView view = chat.routing_view(bypass);
  routing::Plan plan = routing::plan_route(state.config, view);
  // Comes before both executors, so a refused request is sent nowhere by this handler. The refusal
  // is an ordinary response, not the error side of the result.
  if (auto refused = guard_request(worker, plan, view, chat, body, {"chat", "messages"}))
    co_return secret_refusal(*refused);
  if (stream) co_return co_await answer_streamed(worker, plan, chat);
  co_return co_await answer_whole(worker, plan, chat);
}

}  // namespace keelgard::server
