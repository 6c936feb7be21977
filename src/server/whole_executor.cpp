// The executor for answers handed on whole: each attempt posts, reads the
// whole body, and logs and counts under the plan's names; a failure the plan
// covers moves on to the fallback, any other reaches the client.

#include "guard/restorer.hpp"
#include "log/log.hpp"
#include "routing/attempt_steps.hpp"
#include "server/local_plan.hpp"
#include "server/request_metering.hpp"
#include "server/upstream_exchange.hpp"
#include "server/whole_executor.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {
namespace {

using routing::Attempt;
using routing::Failure;

// What a failed attempt hands back: the kind, from which the next step is chosen, and the error
// the client receives if no fallback follows.
struct Failed {
  Failure failure;
  error::Error error;
};
using Outcome = std::expected<http::Response, Failed>;

// Joins the step's prefix and the cause's own text into the error meant for the client; the log
// lines print the longer error_chain instead.
Failed failed(Failure failure, std::string_view prefix, const http::ClientError& cause) {
  return Failed{failure, error::Error::upstream(std::string(prefix) + cause.text)};
}

// Builds the client's response for remote and bypass attempts. The status is kept as it came,
// while the content type is set to JSON here and upstream headers get in only through the
// dialect's pass_on_headers.
http::Response answer_from(unsigned status, const http::Headers& upstream_headers, std::string body,
                           const dialects::Dialect& dialect) {
  // A remote answer that names a placeholder names the client's own value.
  if (const auto& redaction = dialect.redaction()) body = guard::Restorer::restored(*redaction, body);
  http::Response response;
  response.status = status;
  // Its own content type, the upstream's rate limits and request id, and the
  // cross-origin pair added on the way out.
  response.headers.reserve(8);
  response.headers.add("content-type", "application/json");
  dialect.pass_on_headers(upstream_headers, response.headers);
  response.body = std::move(body);
  return response;
}

// The local model's answer, whatever its status, unless the plan takes a
// "conversation too long" refusal as a reason to go remote.
boost::asio::awaitable<Outcome> local_attempt(AttemptContext& worker, const Attempt& attempt, dialects::Dialect& dialect,
                                              metrics::RequestMeter& meter) {
  const auto start = std::chrono::steady_clock::now();
  OutgoingCall call = outgoing_call(attempt, dialect, false);
  auto sent = co_await worker.upstream.send(std::move(call.url), std::move(call.headers), std::move(call.body));
  if (!sent) {
    const auto& failure = sent.error();
    // The flag is true for a failed connection or a timeout and false for other send errors, so
    // the report can tell the two apart.
    report_local_unreachable(worker, attempt, failure.is_connect() || failure.is_timeout());
    KG_ERROR(log::Target::server, "Local LLM failed (model={} elapsed={:.1f}s connect={} timeout={}): {}",
             text::one_line(attempt.log_model), elapsed_seconds(start), failure.is_connect(), failure.is_timeout(),
             http::error_chain(failure));
    co_return std::unexpected(failed(Failure::send, "Failed to call local LLM: ", failure));
  }

  // Stands before the status and body checks because an answer of any status shows that the server
  // was reached, even if reading its body then fails.
  report_local_reached(worker, attempt);
  http::UpstreamAnswer& answered = **sent;
  const unsigned status = answered.status();
  auto body = co_await answered.read_all();
  if (!body) co_return std::unexpected(failed(Failure::read, "Failed to read local LLM response: ", body.error()));

  // Looks at the raw body before answer_body takes it. A 400 that mentions "context" becomes a
  // failure only if the plan covers that kind; otherwise it goes on below and reaches the client
  // as a 400.
  if (attempt.falls_back.covers(Failure::context_overflow) && is_context_overflow(status, *body)) {
    co_return std::unexpected(Failed{Failure::context_overflow,
                                     error::Error::upstream("Local LLM context length exceeded (" +
                                                            status_with_reason(status) + ")")});
  }
  // The dialect makes the client's body from the local one. If it can't, the attempt counts as a
  // read failure, just like a body that broke off.
  auto answer = dialect.answer_body(attempt, status, std::move(*body));
  if (!answer) {
    co_return std::unexpected(
        Failed{Failure::read, error::Error::upstream("Failed to read local LLM response: " + answer.error())});
  }
  // Usage is taken from the body the dialect produced, not from the raw one. An answer without
  // usage adds nothing to the statistics or the meter, and a missing output count is recorded as
  // 0.
  if (const auto usage = dialect.usage_in_answer(*answer)) {
    worker.stats->write([&](Stats& stats) {
      stats.record_llm(attempt.count_model, usage->prompt(), usage->output.value_or(0));
    });
    meter.add_tokens(*usage);
  }
  KG_INFO(log::Target::server, "Local LLM complete (model={} elapsed={:.1f}s)", text::one_line(attempt.log_model),
          elapsed_seconds(start));
  // Only status and body come from the local server; its headers are not passed on.
  co_return http::Response::with_body(status, "application/json", std::move(*answer));
}

boost::asio::awaitable<Outcome> remote_attempt(AttemptContext& worker, const Attempt& attempt, dialects::Dialect& dialect,
                                               metrics::RequestMeter& meter) {
  // Used only in the line for a failed send, where the "~" marks it as an estimate.
  const std::size_t body_bytes = dialect.body_size_estimate();
  const auto start = std::chrono::steady_clock::now();
  OutgoingCall call = outgoing_call(attempt, dialect, false);
  auto sent = co_await worker.upstream.send(std::move(call.url), std::move(call.headers), std::move(call.body));
  if (!sent) {
    const auto& failure = sent.error();
    KG_ERROR(log::Target::server,
             "Non-stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={}): {}",
             text::one_line(attempt.log_model), elapsed_seconds(start), body_bytes, failure.is_connect(),
             failure.is_timeout(), http::error_chain(failure));
    co_return std::unexpected(failed(Failure::send, "Failed to call upstream: ", failure));
  }

  // This reference and the headers below point into what `sent` owns, so `sent` has to live until
  // the response is built and the rate limits are recorded.
  http::UpstreamAnswer& answered = **sent;
  const unsigned status = answered.status();
  const http::Headers& upstream_headers = answered.headers();
  auto body = co_await answered.read_all();
  if (!body) co_return std::unexpected(failed(Failure::read, "Failed to read upstream response: ", body.error()));

  // Has to come before the body is moved into answer_from. The status isn't checked: a 429 or 500
  // is an answer here, not a Failure, and it counts tokens only if it reports usage.
  if (const auto usage = dialect.usage_in_answer(*body)) {
    worker.stats->write([&](Stats& stats) {
      stats.record_remote(attempt.count_model, usage->prompt(), usage->output.value_or(0));
    });
    meter.add_tokens(*usage);
  }
  KG_INFO(log::Target::server, "Non-stream complete (model={} elapsed={:.1f}s status={})",
          text::one_line(attempt.log_model), elapsed_seconds(start), status_with_reason(status));

  http::Response response = answer_from(status, upstream_headers, std::move(*body), dialect);
  if (const auto request_id = upstream_headers.find("x-request-id"))
    response.headers.add("x-keelgard-request-id", *request_id);
  // Outside the usage check, so rate limits are recorded even from an answer that reports no
  // tokens.
  worker.stats->write([&](Stats& stats) {
    stats.record_rate_limits(attempt.count_model, upstream_headers, dialect.rate_limit_header());
  });
  co_return response;
}

// The client skipped local routing: not logged, counted as a bypass even
// when the answer is no JSON.
boost::asio::awaitable<Outcome> bypass_attempt(AttemptContext& worker, const Attempt& attempt, dialects::Dialect& dialect,
                                               metrics::RequestMeter& meter) {
  OutgoingCall call = outgoing_call(attempt, dialect, false);
  auto sent = co_await worker.upstream.send(std::move(call.url), std::move(call.headers), std::move(call.body));
  if (!sent) co_return std::unexpected(failed(Failure::send, "Failed to call upstream: ", sent.error()));

  http::UpstreamAnswer& answered = **sent;
  const unsigned status = answered.status();
  const http::Headers& upstream_headers = answered.headers();
  auto body = co_await answered.read_all();
  if (!body) co_return std::unexpected(failed(Failure::read, "Failed to read upstream response: ", body.error()));

  // Missing usage becomes zero counts, so each bypass whose body was read is recorded once. A
  // failed send or read has returned before this and is not counted.
  const auto reported = dialect.usage_in_answer(*body).value_or(usage::TokenCounts{0, 0});
  worker.stats->write([&](Stats& stats) {
    stats.record_bypass(attempt.count_model);
    stats.record_bypass_tokens(attempt.count_model, reported.prompt(), reported.output.value_or(0));
    stats.record_rate_limits(attempt.count_model, upstream_headers, dialect.rate_limit_header());
  });
  meter.add_tokens(reported);
  co_return answer_from(status, upstream_headers, std::move(*body), dialect);
}

// Not a coroutine itself: it picks the attempt's coroutine and returns it for the caller to await.
// A fallback runs exactly as a remote attempt does. The arguments are passed on by reference and
// must outlive that wait.
boost::asio::awaitable<Outcome> attempt_whole(AttemptContext& worker, const Attempt& attempt, dialects::Dialect& dialect,
                                              metrics::RequestMeter& meter) {
  switch (attempt.kind) {
    case routing::AttemptKind::local: return local_attempt(worker, attempt, dialect, meter);
    case routing::AttemptKind::bypass: return bypass_attempt(worker, attempt, dialect, meter);
    case routing::AttemptKind::remote:
    case routing::AttemptKind::fallback: break;
  }
  return remote_attempt(worker, attempt, dialect, meter);
}

// Translates a failure kind into the outcome that next_step understands. The return after the
// switch serves only a value outside the enumeration, which is treated as a failed send.
routing::AttemptOutcome outcome_of(Failure failure) {
  switch (failure) {
    case Failure::send: return routing::AttemptOutcome::send_failure;
    case Failure::read: return routing::AttemptOutcome::read_failure;
    case Failure::context_overflow: return routing::AttemptOutcome::context_overflow;
  }
  return routing::AttemptOutcome::send_failure;
}

// The plan's attempts in turn, each followed by what the attempt steps make
// of its outcome.
boost::asio::awaitable<HandlerResult> attempt_plan(AttemptContext& worker, const routing::Plan& plan,
                                                   dialects::Dialect& dialect, metrics::RequestMeter& meter) {
  // Logged once before the loop, so a fallback doesn't repeat it.
  if (plan.fast_routing) log_fast_routing(*plan.fast_routing, false);
  const Attempt* attempt = &plan.first;
  for (;;) {
    // The result has two layers: the outer one is empty if the request was cancelled during the
    // attempt, and the inner one holds either a response or a Failed. The outer layer has to be
    // tested first, as below.
    auto made = co_await unless_client_gone(attempt_whole(worker, *attempt, dialect, meter));
    const routing::AttemptOutcome outcome = !made    ? routing::AttemptOutcome::client_gone
                                            : *made ? routing::AttemptOutcome::answered
                                                    : outcome_of(made->error().failure);
    switch (routing::next_step(plan, *attempt, outcome)) {
      // Never falls into the next case, because abandon_request always throws.
      case routing::NextStep::abandon: abandon_request();
      case routing::NextStep::fall_back: break;
      // A refusal the plan does not act on is handed on as an answer, so
      // every failure here ends the request unless it moves to the fallback.
      case routing::NextStep::hand_on:
      case routing::NextStep::fail:
        // Both steps share this exit and go by what the attempt made: a response is returned
        // whatever its status, and a failure gives up its error without its kind.
        if (*made) co_return std::move(**made);
        co_return std::unexpected(std::move(made->error().error));
    }
    // Reached only through fall_back. From here on the code reads the failure and plan.fallback
    // without a check, so that step may be chosen only after a failed attempt and with a fallback
    // in the plan.
    KG_WARN(log::Target::server, "Fast routing (non-stream): local LLM unavailable ({}), falling back to remote",
            made->error().error.text());
    meter.fell_back(fallback_reason(made->error().failure), plan.fallback->count_model);
    worker.local_slot.reset();  // the local server is done with this request
    // Points into the plan, which therefore has to outlive the loop; the next round sends this
    // attempt and judges its outcome by the same rules.
    attempt = &*plan.fallback;
  }
}

}  // namespace

// Puts one meter around the whole plan, so a local attempt and its fallback are measured as one
// request. The meter is finished with the final result, be it a response or an error; an abandoned
// request leaves by exception before that call.
boost::asio::awaitable<HandlerResult> answer_whole(AttemptContext& worker, const routing::Plan& plan,
                                                   dialects::Dialect& dialect) {
  metrics::RequestMeter meter = start_request_meter(*worker.state, plan, dialect, false);
  auto result = co_await attempt_plan(worker, plan, dialect, meter);
  finish_request_meter(meter, result);
  co_return result;
}

}  // namespace keelgard::server
