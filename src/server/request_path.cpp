/*
 * Takes a dialect's request from raw HTTP to its answer. The entry step checks method, size and
 * content type, parses the body and runs the route's answer function, wording rejections in the
 * route's error shape. The planned path counts the request, makes a plan, accounts for it, applies
 * the guard and then executes it whole or streamed. A lease on a local server's slot comes with
 * the plan, and its owner at each point determines when the slot is given back.
 */
#include "server/request_path.hpp"

#include "dialects/header_rules.hpp"
#include "http/server/handler.hpp"
#include "log/log.hpp"
#include "routing/rules.hpp"
#include "server/guard_stage.hpp"
#include "server/local_plan.hpp"
#include "server/stream_executor.hpp"
#include "server/whole_executor.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {
namespace {

// Says which rule decided, and where that sent the request.
std::string decided_target(const routing::Plan& plan, const AppState& state) {
  // Tested first, so a refused plan is reported as refused even when its first attempt names a
  // target.
  if (plan.refusal) return "refused";
  if (const auto* local = std::get_if<routing::LocalEndpoint>(&plan.first.target); local && plan.first.is_local()) {
    const auto servers = state.local_pool->servers();
    // The index is checked against the list just fetched: index 2 with two servers gives "local
    // server ?" instead of a read past the end.
    return "local server " + (local->server < servers.size() ? servers[local->server].name : std::string("?"));
  }
  if (const auto* remote = std::get_if<config::UpstreamSelection>(&plan.first.target)) return "upstream " + remote->name;
  return "local";
}

// The rule's index is used unchecked, so the plan must come from this same configuration. One key
// serves both the log line and the hit count. A rule hit and a busy pool are independent, and one
// request can record both.
void account_decision(WorkerContext& worker, const routing::Plan& plan) {
  const AppState& state = *worker.state;
  if (plan.rule) {
    const auto& rule = state.config.routing.rules[*plan.rule];
    const std::string key = routing::rule_key(rule, *plan.rule);
    KG_INFO(log::Target::server, "Routing rule {} decided: route={} → {} (model={})", text::one_line(key),
            rule.route, text::one_line(decided_target(plan, state)),
            text::one_line(plan.first.body.model.value_or(plan.first.log_model)));
    worker.stats->write([&](Stats& stats) { stats.record_rule_hit(key); });
  }
  if (plan.local_busy) {
    KG_INFO(log::Target::server, "Every local server is busy — sending model={} remote",
            text::one_line(plan.first.log_model));
    worker.stats->write([](Stats& stats) { stats.record_local_busy(); });
  }
}

// Status 413 gets the code context_length_exceeded and any other status, 503 for instance, gets
// local_unavailable. The retry-after header is sent only when the refusal carries a delay.
http::Response refusal_answer(const dialects::ErrorShape& errors, const routing::Refusal& refusal) {
  const std::string_view code = refusal.status == 413 ? "context_length_exceeded" : "local_unavailable";
  KG_WARN(log::Target::server, "Refused ({}): {}", refusal.status, refusal.message);
  http::Response answer = errors.refusal(refusal.status, code, refusal.message);
  if (refusal.retry_after_secs) answer.headers.add("retry-after", std::to_string(*refusal.retry_after_secs));
  return answer;
}

}  // namespace

boost::asio::awaitable<http::Response> serve_dialect(WorkerContext& worker, const DialectRoute& route,
                                                     http::Request request) {
  const dialects::ErrorShape& errors = *route.errors;
  // The method comes first, so on a POST-only route a GET with an oversized body gets 405, not
  // 413.
  if (route.post_only && request.method != "POST") {
    http::Response refused = errors.unreadable_body(
        405, "Method " + request.method + " is not allowed on " + std::string(route.path));
    refused.headers.add("allow", "POST, OPTIONS");
    co_return refused;
  }
  // Has to precede the parse, which would otherwise work on a body already flagged as too large.
  if (request.body_too_large) co_return errors.unreadable_body(413, http::server::kBodyTooLargeMessage);
  const auto content_type = request.headers.find("content-type");
  // A missing content type is refused just like one that is not JSON.
  if (!content_type || !dialects::is_json_content_type(*content_type))
    co_return errors.unreadable_body(415, dialects::kNotJsonMessage);
  // The result stays in this coroutine's frame because the answer function uses the parsed request
  // by reference while it is suspended.
  auto read = route.read(request, worker.readers);
  if (!read) co_return errors.unreadable_body(read.error().status, read.error().message);

  // The body stays where it is until the answer ends: the read request
  // points into it.
  auto result = co_await route.answer(worker, route, request, **read);
  if (result) co_return std::move(*result);
  co_return errors.failure(result.error());
}

// The lookup captures the headers by reference, so the request must outlive it.
routing::HeaderLookup routing_headers(const http::Request& request) {
  return [&headers = request.headers](std::string_view name) { return headers.find(name); };
}

boost::asio::awaitable<HandlerResult> answer_planned(WorkerContext& worker, const DialectRoute& route,
                                                     const http::Request& request, dialects::Dialect& dialect) {
  const AppState& state = *worker.state;
  // Counted before planning, so requests that are refused later are included.
  worker.stats->write([](Stats& stats) { stats.record_request(); });
  // Set before any attempt runs, because a usage row takes its request size from the dialect.
  dialect.set_request_bytes(request.body.size());
  const routing::RoutingView& view = dialect.routing_view();
  KG_INFO(log::Target::server, "{} request: model={}, {}={}, stream={}, bypass={}", route.request_name,
          text::one_line(view.model), route.items_name, view.conversation.size(), view.stream, view.bypass);

  const routing::HeaderLookup header = routing_headers(request);
  dialect.read_as_chat_if_wanted(state.config, false, header);
  auto [plan, lease] = co_await plan_on_pool(state, view, header);
  // Comes before the refusal check, so a rule that leads to a refusal still gets its log line and
  // its hit.
  account_decision(worker, plan);
  if (plan.refusal) co_return refusal_answer(*route.errors, *plan.refusal);
  // Runs before the first attempt, so a request the guard refuses is not executed.
  if (auto refused = guard_request(worker, plan, view, header, dialect, request.body, route.guarded))
    co_return route.errors->secret_refusal(*refused);
  dialect.planned(plan);
  // From here the attempts own the lease, and an executor can give it up through them.
  AttemptContext attempts{worker.state, worker.stats, worker.executor, worker.upstream, std::move(lease)};
  if (!dialect.streamed()) {
    auto answer = co_await answer_whole(attempts, plan, dialect);
    // The answer is complete, so the slot is freed now instead of when the frame is destroyed.
    attempts.local_slot.reset();
    co_return answer;
  }
  auto answer = co_await answer_streamed(attempts, plan, dialect);
  // A local stream holds its server's slot until its last event.
  if (answer && answer->stream && attempts.local_slot)
    answer->stream = holding_lease(std::move(answer->stream), std::move(*attempts.local_slot));
  co_return answer;
}

}  // namespace keelgard::server
