#include "server/request_path.hpp"

#include "dialects/header_rules.hpp"
#include "http/server/handler.hpp"
#include "log/log.hpp"
#include "server/guard_stage.hpp"
#include "server/stream_executor.hpp"
#include "server/whole_executor.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {

boost::asio::awaitable<http::Response> serve_dialect(WorkerContext& worker, const DialectRoute& route,
                                                     http::Request request) {
  const ErrorShape& errors = *route.errors;
  if (route.post_only && request.method != "POST") {
    http::Response refused = errors.unreadable_body(
        405, "Method " + request.method + " is not allowed on " + std::string(route.path));
    refused.headers.add("allow", "POST, OPTIONS");
    co_return refused;
  }
  if (request.body_too_large) co_return errors.unreadable_body(413, http::server::kBodyTooLargeMessage);
  const auto content_type = request.headers.find("content-type");
  if (!content_type || !dialects::is_json_content_type(*content_type))
    co_return errors.unreadable_body(415, dialects::kNotJsonMessage);
  auto read = route.read(request, worker.readers);
  if (!read) co_return errors.unreadable_body(read.error().status, read.error().message);

  // The body stays where it is until the answer ends: the read request
  // points into it.
  auto result = co_await route.answer(worker, route, request, **read);
  if (result) co_return std::move(*result);
  co_return errors.failure(result.error());
}

boost::asio::awaitable<HandlerResult> answer_planned(WorkerContext& worker, const DialectRoute& route,
                                                     const http::Request& request, dialects::Dialect& dialect) {
  const AppState& state = *worker.state;
  worker.stats->write([](Stats& stats) { stats.record_request(); });
  dialect.set_request_bytes(request.body.size());
  const routing::RoutingView& view = dialect.routing_view();
  KG_INFO(log::Target::server, "{} request: model={}, {}={}, stream={}, bypass={}", route.request_name,
          text::one_line(view.model), route.items_name, view.conversation.size(), view.stream, view.bypass);

  dialect.read_as_chat_if_wanted(state.config);
  routing::Plan plan = routing::plan_route(state.config, view);
  if (auto refused = guard_request(worker, plan, view, dialect, request.body, route.guarded))
    co_return route.errors->secret_refusal(*refused);
  dialect.planned(plan);
  AttemptContext attempts{worker.state, worker.stats, worker.executor, worker.upstream_client};
  if (dialect.streamed()) co_return co_await answer_streamed(attempts, plan, dialect);
  co_return co_await answer_whole(attempts, plan, dialect);
}

}  // namespace keelgard::server
