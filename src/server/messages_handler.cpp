// The Messages routes. The body is read once, into a record of where its
// parts are; every attempt's body is written from the client's bytes.

#include "dialects/messages/error_body.hpp"
#include "dialects/messages/request_reader.hpp"
#include "dialects/messages/urls.hpp"
#include "http/server/handler.hpp"
#include "log/log.hpp"
#include "server/chat_request_headers.hpp"
#include "server/executors.hpp"
#include "server/guard_stage.hpp"
#include "server/request_query.hpp"
#include "server/messages_dialect.hpp"
#include "server/messages_paths.hpp"
#include "server/request_metering.hpp"
#include "server/upstream_exchange.hpp"
#include "text/one_line.hpp"
#include "types/body_extraction.hpp"

namespace keelgard::server {
namespace {

namespace messages = dialects::messages;

http::Response error_answer(unsigned status, std::string_view message,
                            std::optional<std::string_view> type = std::nullopt) {
  return http::Response::with_body(status, "application/json", messages::error_body(status, message, type));
}

boost::asio::awaitable<HandlerResult> answer_messages(WorkerContext& worker, const http::Request& request,
                                                      const messages::MessagesRequest& read) {
  const AppState& state = *worker.state;
  state.request_count->write([](std::uint64_t& count) { ++count; });
  const bool bypass = bypass_requested(request.headers);
  const auto& view = read.view;
  KG_INFO(log::Target::server, "Messages request: model={}, messages={}, stream={}, bypass={}",
          text::one_line(view.model), view.conversation.size(), view.stream, bypass);

  MessagesDialect dialect(request.body, read, request.headers, query_of(request), worker.messages_usage_reader);
  dialect.set_request_bytes(request.body.size());
  const routing::RoutingView routing_view = dialect.routing_view(bypass);
  routing::Plan plan = routing::plan_route(state.config, routing_view);
  if (auto refused = guard_request(worker, plan, routing_view, dialect, request.body, {"messages", "messages"}))
    co_return error_answer(403, *refused, kSecretDetected);
  if (view.stream) co_return co_await answer_streamed(worker, plan, dialect);
  co_return co_await answer_whole(worker, plan, dialect);
}

// One count_tokens call to an attempt's destination, its answer read whole.
struct CountCall {
  std::optional<http::Response> answer;  // absent: the destination could not be reached
  std::string failure;
};

boost::asio::awaitable<CountCall> count_at(WorkerContext& worker, const routing::Attempt& attempt,
                                           const MessagesDialect& dialect, std::string_view query) {
  OutgoingCall call = outgoing_call(attempt, dialect, false);
  if (const auto* selection = remote_selection(attempt)) {
    call.url = messages::remote_url(selection->url, messages::Route::count_tokens, query);
  } else {
    call.url = messages::local_url(std::get<routing::LocalEndpoint>(attempt.target).url,
                                   messages::Route::count_tokens, query);
  }
  auto sent = co_await worker.upstream_client.post(std::move(call.url), std::move(call.headers), std::move(call.body));
  if (!sent) co_return CountCall{std::nullopt, sent.error().text};
  const unsigned status = sent->status();
  const http::Headers& upstream_headers = sent->headers();
  auto body = co_await sent->read_all();
  if (!body) co_return CountCall{std::nullopt, body.error().text};
  http::Response answer = http::Response::with_body(status, "application/json", std::move(*body));
  dialect.pass_on_headers(upstream_headers, answer.headers);
  co_return CountCall{std::move(answer), {}};
}

// Counted where the request would be answered: the local server when the plan
// goes local first, with the body it would get there; else the remote
// upstream. A local server that cannot be reached, or that serves no
// count_tokens (404), leaves the count to the remote side when the plan has
// one. Not a completion: nothing is counted in the statistics.
boost::asio::awaitable<HandlerResult> answer_count_tokens(WorkerContext& worker, const http::Request& request,
                                                          const messages::MessagesRequest& read) {
  const AppState& state = *worker.state;
  const std::string_view query = query_of(request);
  MessagesDialect dialect(request.body, read, request.headers, query, worker.messages_usage_reader);
  dialect.set_request_bytes(request.body.size());
  const routing::RoutingView view = dialect.routing_view(bypass_requested(request.headers));
  routing::Plan plan = routing::plan_route(state.config, view);
  if (auto refused = guard_request(worker, plan, view, dialect, request.body, {"messages", "messages"}))
    co_return error_answer(403, *refused, kSecretDetected);

  metrics::RequestMeter meter = start_request_meter(state, plan, dialect, false, RequestKind::count_tokens);
  auto first = co_await count_at(worker, plan.first, dialect, query);
  const bool local_declined = plan.first.is_local() && (!first.answer || first.answer->status == 404);
  if (local_declined && plan.fallback) {
    KG_WARN(log::Target::server, "Token count: local LLM {} \u2014 asking remote",
            first.answer ? "serves no count_tokens" : "unavailable (" + first.failure + ")");
    // A count is no completion: it goes remote without counting as a fallback.
    count_remotely(meter, *plan.fallback);
    first = co_await count_at(worker, *plan.fallback, dialect, query);
  }
  HandlerResult result = first.answer ? HandlerResult(std::move(*first.answer))
                                      : std::unexpected(error::Error::upstream("Failed to count tokens: " + first.failure));
  finish_request_meter(meter, result);
  co_return result;
}

}  // namespace

boost::asio::awaitable<http::Response> messages_route(WorkerContext& worker, http::Request request,
                                                      MessagesRoute route) {
  if (request.body_too_large) co_return error_answer(413, http::server::kBodyTooLargeMessage);
  const auto content_type = request.headers.find("content-type");
  if (!content_type || !types::is_json_content_type(*content_type)) co_return error_answer(415, types::kNotJsonMessage);
  auto read = worker.messages_reader.read(request.body);
  if (!read) co_return error_answer(read.error().status, read.error().message);

  // One awaited call per branch: an await inside a conditional expression
  // is miscompiled by some compilers.
  HandlerResult result;
  if (route == MessagesRoute::messages) {
    result = co_await answer_messages(worker, request, *read);
  } else {
    result = co_await answer_count_tokens(worker, request, *read);
  }
  if (result) co_return std::move(*result);
  co_return error_answer(result.error().status(), result.error().text());
}

}  // namespace keelgard::server
