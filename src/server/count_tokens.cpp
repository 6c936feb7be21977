/*
 * Answers a token-count request by asking the destination the real request would go to. The plan
 * is made and the guard consulted before anything is sent; then the first attempt is asked, and
 * the plan's fallback only if a local server was unreachable or does not know the route. The meter
 * is started once the request is cleared and finished with the final result, whichever side gave
 * it.
 */
#include "server/count_tokens.hpp"

#include "dialects/messages/urls.hpp"
#include "log/log.hpp"
#include "server/guard_stage.hpp"
#include "server/request_metering.hpp"
#include "server/request_path.hpp"
#include "dialects/header_rules.hpp"
#include "http/request_query.hpp"
#include "server/upstream_exchange.hpp"

namespace keelgard::server {
namespace {

namespace messages = dialects::messages;

// One count_tokens call to an attempt's destination, its answer read whole.
struct CountCall {
  std::optional<http::Response> answer;  // absent: the destination could not be reached
  // The reason in words, filled only when answer is absent.
  std::string failure;
};

// Makes the call as for a whole, unstreamed answer, then replaces just its URL with the
// count_tokens one, so that headers and body are those the attempt would have. The client's query
// string is passed to the URL builder for either kind of destination.
boost::asio::awaitable<CountCall> count_at(WorkerContext& worker, const routing::Attempt& attempt,
                                           const dialects::Dialect& dialect, std::string_view query) {
  OutgoingCall call = outgoing_call(attempt, dialect, false);
  if (const auto* selection = remote_selection(attempt)) {
    call.url = messages::remote_url(selection->url, messages::Route::count_tokens, query);
  } else {
    call.url = messages::local_url(std::get<routing::LocalEndpoint>(attempt.target).url,
                                   messages::Route::count_tokens, query);
  }
  auto sent = co_await worker.upstream.send(std::move(call.url), std::move(call.headers), std::move(call.body));
  if (!sent) co_return CountCall{std::nullopt, sent.error().text};
  // Any status counts as an answer, errors included; the caller decides what a 404 means.
  const unsigned status = (*sent)->status();
  // A reference into the exchange, which sent keeps alive until the headers are passed on below.
  const http::Headers& upstream_headers = (*sent)->headers();
  auto body = co_await (*sent)->read_all();
  // A body that breaks off is treated like a destination that was not reached: the status already
  // received is dropped.
  if (!body) co_return CountCall{std::nullopt, body.error().text};
  http::Response answer = http::Response::with_body(status, "application/json", std::move(*body));
  dialect.pass_on_headers(upstream_headers, answer.headers);
  co_return CountCall{std::move(answer), {}};
}

}  // namespace

boost::asio::awaitable<HandlerResult> answer_count_tokens(WorkerContext& worker, const DialectRoute& route,
                                                          const http::Request& request, dialects::Dialect& dialect) {
  const AppState& state = *worker.state;
  const std::string_view query = http::query_of(request);
  dialect.set_request_bytes(request.body.size());
  const routing::RoutingView& view = dialect.routing_view();
  const routing::HeaderLookup header = routing_headers(request);
  dialect.read_as_chat_if_wanted(state.config, false, header);
  const auto servers = state.config.local_server_list();
  routing::Plan plan = routing::plan_route(state.config, view, routing::LocalServers{servers, {}}, header);
  // A request that may not leave the machine is not counted remotely either.
  if (plan.refusal) co_return route.errors->refusal(plan.refusal->status, "local_unavailable", plan.refusal->message);
  // Nothing has been sent yet at this point, so a refusal here means no destination saw the
  // request.
  if (auto refused = guard_request(worker, plan, view, header, dialect, request.body, route.guarded))
    co_return route.errors->secret_refusal(*refused);

  metrics::RequestMeter meter = start_request_meter(state, plan, dialect, false, RequestKind::count_tokens);
  auto first = co_await count_at(worker, plan.first, dialect, query);
  // Only a missing answer or a 404 counts as declining. A 400 or 500 from the local server goes
  // back to the client as it is, and a remote first attempt is not followed by another.
  const bool local_declined = plan.first.is_local() && (!first.answer || first.answer->status == 404);
  if (local_declined && plan.fallback) {
    KG_WARN(log::Target::server, "Token count: local LLM {} \u2014 asking remote",
            first.answer ? "serves no count_tokens" : "unavailable (" + first.failure + ")");
    // A count is no completion: it goes remote without counting as a fallback.
    count_remotely(meter, *plan.fallback);
    // Replaces the local outcome altogether, so if this call fails too, the error below names the
    // remote failure.
    first = co_await count_at(worker, *plan.fallback, dialect, query);
  }
  // A local 404 with no fallback in the plan is still an answer and is returned as one; the
  // upstream error is only for calls that brought none.
  HandlerResult result = first.answer ? HandlerResult(std::move(*first.answer))
                                      : std::unexpected(error::Error::upstream("Failed to count tokens: " + first.failure));
  finish_request_meter(meter, result);
  co_return result;
}

}  // namespace keelgard::server
