// The Responses route. The body is read once, into a record of where its
// parts are; every attempt's body is written from the client's bytes, or
// translated from them for a local server that speaks only chat.

#include "dialects/responses/error_body.hpp"
#include "dialects/responses/request_reader.hpp"
#include "http/server/handler.hpp"
#include "log/log.hpp"
#include "server/chat_request_headers.hpp"
#include "server/executors.hpp"
#include "server/guard_stage.hpp"
#include "server/request_query.hpp"
#include "server/responses_dialect.hpp"
#include "server/responses_paths.hpp"
#include "text/one_line.hpp"
#include "types/body_extraction.hpp"

namespace keelgard::server {
namespace {

namespace responses = dialects::responses;

// Builds the JSON reply for each refusal and failure on this route, passing one status both to the
// HTTP response and to error_body so the two agree. `code` stays unset unless a caller gives one,
// as the guard's 403 does.
http::Response error_answer(unsigned status, std::string_view message,
                            std::optional<std::string_view> code = std::nullopt) {
  return http::Response::with_body(status, "application/json", responses::error_body(status, message, code));
}

// Must run after plan_route: untranslatable_reason() is set only once planning has asked whether
// the request translates. remote_state is tested first, so a request with both reasons logs that
// one alone.
void log_remote_only(const responses::ResponsesRequest& read, const ResponsesDialect& dialect,
                     const routing::Plan& plan) {
  if (plan.first.is_local()) return;
  if (read.remote_state) {
    KG_DEBUG(log::Target::server, "Responses request needs state only the remote side keeps ({}): not local",
             text::one_line(*read.remote_state));
  } else if (const auto& reason = dialect.untranslatable_reason()) {
    KG_DEBUG(log::Target::server, "Responses request does not translate to chat completions ({}): not local",
             text::one_line(*reason));
  }
}

// Holds only references to the request and the record read from it; responses_route keeps both in
// its own frame while it awaits this.
boost::asio::awaitable<HandlerResult> answer_responses(WorkerContext& worker, const http::Request& request,
                                                       const responses::ResponsesRequest& read) {
  const AppState& state = *worker.state;
  const auto authorization = authorization_value(request.headers);
  // Counted before planning and guarding, so a request the guard refuses with 403 still counts.
  state.request_count->write([](std::uint64_t& count) { ++count; });
  const bool bypass = bypass_requested(request.headers);
  const auto& view = read.view;
  KG_INFO(log::Target::server, "Responses request: model={}, items={}, stream={}, bypass={}",
          text::one_line(view.model), view.conversation.size(), view.stream, bypass);

  // The dialect borrows `authorization` from this frame and the body and `read` from the caller's,
  // so it must not outlive either. The routing view below in turn depends on the dialect.
  ResponsesDialect dialect(request.body, read, authorization, query_of(request), worker.responses_usage_reader);
  dialect.set_request_bytes(request.body.size());
  const routing::RoutingView routing_view = dialect.routing_view(bypass);
  routing::Plan plan = routing::plan_route(state.config, routing_view);
  // Runs once the plan exists and before either executor starts. The refusal is returned as a
  // finished response, so it takes the success branch in responses_route.
  if (auto refused = guard_request(worker, plan, routing_view, dialect, request.body, {"responses", "input"}))
    co_return error_answer(403, *refused, kSecretDetected);
  log_remote_only(read, dialect, plan);
  if (view.stream) co_return co_await answer_streamed(worker, plan, dialect);
  co_return co_await answer_whole(worker, plan, dialect);
}

}  // namespace

// Takes the request by value: the reader's record and the dialect refer to its body across every
// suspension, and this frame keeps it in place.
boost::asio::awaitable<http::Response> responses_route(WorkerContext& worker, http::Request request) {
  if (request.method != "POST") {
    http::Response refused = error_answer(405, "Method " + request.method + " is not allowed on /v1/responses");
    // HTTP requires a 405 to list the methods that are allowed.
    refused.headers.add("allow", "POST, OPTIONS");
    co_return refused;
  }
  if (request.body_too_large) co_return error_answer(413, http::server::kBodyTooLargeMessage);
  const auto content_type = request.headers.find("content-type");
  // A missing content-type is refused just like a non-JSON one, before the reader sees the body.
  if (!content_type || !types::is_json_content_type(*content_type)) co_return error_answer(415, types::kNotJsonMessage);
  auto read = worker.responses_reader.read(request.body);
  if (!read) co_return error_answer(read.error().status, read.error().message);

  // A failure comes back as a value and is turned into the dialect's error shape below, with its
  // own status, text and code.
  auto result = co_await answer_responses(worker, request, *read);
  if (result) co_return std::move(*result);
  co_return error_answer(result.error().status(), result.error().text(), result.error().code());
}

}  // namespace keelgard::server
