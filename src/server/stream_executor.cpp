// The executor for answers handed on as an event stream: the first attempt is
// counted when it is made; the answer goes to the client as soon as the
// answering endpoint's head arrives, its body seen through the usage tap. A
// local attempt we chose falls back to the remote side when the plan says so,
// in one of two ways: after a failed connection silently, after a "too long"
// refusal with log lines and a whole-body answer for a refused fallback.

#include "log/log.hpp"
#include "routing/attempt_steps.hpp"
#include "server/local_plan.hpp"
#include "server/probe.hpp"
#include "server/read_ahead_stream.hpp"
#include "server/request_metering.hpp"
#include "server/restoring_stream.hpp"
#include "server/sse_tap.hpp"
#include "server/stream_executor.hpp"
#include "server/stream_answer.hpp"
#include "server/upstream_exchange.hpp"
#include "text/one_line.hpp"
#include "text/url.hpp"
#include "text/utf8.hpp"

namespace keelgard::server {
namespace {

using routing::Attempt;
using routing::Failure;

// The meter goes with the stream: the request ends when the stream does.
http::Response stream_to_client(AttemptContext& worker, unsigned status, const http::Headers& upstream_headers,
                                std::unique_ptr<http::BodyStream> events, const Attempt& attempt,
                                const dialects::Dialect& dialect, metrics::RequestMeter& meter) {
  meter.set_status(status);
  http::Headers passed_on;
  dialect.pass_on_headers(upstream_headers, passed_on);
  if (const auto& redaction = dialect.redaction(); redaction && !attempt.is_local())
    events = std::make_unique<RestoringStream>(std::move(events), redaction);
  return streaming_answer(status, std::move(passed_on),
                          std::make_unique<SseTapStream>(std::move(events), worker.stats, attempt.count_model,
                                                         attempt.is_local(), dialect.stream_usage(), std::move(meter)));
}

http::Response stream_to_client(AttemptContext& worker, http::UpstreamAnswer& response, const Attempt& attempt,
                                dialects::Dialect& dialect, metrics::RequestMeter& meter) {
  auto events = dialect.answer_events(attempt, response.status(), response.body_stream());
  return stream_to_client(worker, response.status(), response.headers(), std::move(events), attempt, dialect, meter);
}

// A body read whole for a log line and a JSON answer; unreadable is empty.
boost::asio::awaitable<std::string> read_error_body(http::UpstreamAnswer& response) {
  auto body = co_await response.read_all();
  co_return body ? std::move(*body) : std::string();
}

void record_rate_limits(AttemptContext& worker, const Attempt& attempt, const dialects::Dialect& dialect,
                        const http::Headers& headers) {
  worker.stats->write(
      [&](Stats& stats) { stats.record_rate_limits(attempt.count_model, headers, dialect.rate_limit_header()); });
}

// After the local endpoint could not be reached, or gave nothing readable
// before the client had a byte: whatever the remote side answers is streamed
// to the client.
boost::asio::awaitable<HandlerResult> after_send_failure(AttemptContext& worker, const Attempt& fallback,
                                                         dialects::Dialect& dialect, metrics::RequestMeter& meter,
                                                         Failure failure = Failure::send) {
  meter.fell_back(fallback_reason(failure), fallback.count_model);
  worker.local_slot.reset();  // the local server is done with this request
  OutgoingCall call = outgoing_call(fallback, dialect, true);
  auto sent = co_await worker.upstream.send(std::move(call.url), std::move(call.headers), std::move(call.body));
  if (!sent) co_return std::unexpected(error::Error::upstream("Fallback to remote stream failed: " + sent.error().text));
  record_rate_limits(worker, fallback, dialect, (*sent)->headers());
  co_return stream_to_client(worker, **sent, fallback, dialect, meter);
}

// After the local endpoint refused the conversation as too long: a remote
// answer outside 2xx is handed on whole, as JSON, and logged.
boost::asio::awaitable<HandlerResult> after_context_overflow(AttemptContext& worker, const Attempt& fallback,
                                                             dialects::Dialect& dialect, metrics::RequestMeter& meter) {
  meter.fell_back(metrics::FallbackReason::context_overflow, fallback.count_model);
  worker.local_slot.reset();  // the local server is done with this request
  OutgoingCall call = outgoing_call(fallback, dialect, true);
  KG_ERROR(log::Target::server, "Fallback request: url={} model={} auth_source={}",
           text::one_line(text::mask_url_credentials(call.url, "***@")), text::one_line(fallback.log_model),
           dialect.auth_source(*remote_selection(fallback)));

  auto sent = co_await worker.upstream.send(std::move(call.url), std::move(call.headers), std::move(call.body));
  if (!sent) co_return std::unexpected(error::Error::upstream("Fallback to remote failed: " + sent.error().text));

  const unsigned status = (*sent)->status();
  if (!http::is_success(status)) {
    std::string body = co_await read_error_body(**sent);
    KG_ERROR(log::Target::server, "Fallback to remote failed: status={} body={}", status_with_reason(status),
             text::one_line(text::lossy_utf8(body)));
    co_return json_error_answer(status, std::move(body));
  }
  KG_ERROR(log::Target::server, "Fallback to remote succeeded: status={}", status_with_reason(status));
  record_rate_limits(worker, fallback, dialect, (*sent)->headers());
  co_return stream_to_client(worker, **sent, fallback, dialect, meter);
}

boost::asio::awaitable<HandlerResult> stream_plan(AttemptContext& worker, const routing::Plan& plan, dialects::Dialect& dialect,
                                                  metrics::RequestMeter& meter) {
  const Attempt& attempt = plan.first;
  const bool local = attempt.is_local();
  if (plan.fast_routing) log_fast_routing(*plan.fast_routing, true);

  worker.stats->write([&](Stats& stats) {
    if (local)
      stats.record_llm_stream(attempt.count_model);
    else
      stats.record_stream(attempt.count_model);
  });
  const auto start = std::chrono::steady_clock::now();
  OutgoingCall call = outgoing_call(attempt, dialect, true);
  const std::size_t body_bytes = dialect.body_size_estimate();

  auto made = co_await unless_client_gone(
      worker.upstream.send(std::move(call.url), std::move(call.headers), std::move(call.body)));
  if (!made && routing::next_step(plan, attempt, routing::AttemptOutcome::client_gone) == routing::NextStep::abandon)
    abandon_request();
  http::UpstreamResult& sent = *made;
  if (!sent) {
    const http::ClientError& failure = sent.error();
    const auto elapsed = elapsed_seconds(start);
    if (local) {
      report_local_unreachable(worker, attempt, failure.is_connect() || failure.is_timeout());
      const bool falling_back =
          routing::next_step(plan, attempt, routing::AttemptOutcome::send_failure) == routing::NextStep::fall_back;
      KG_ERROR(log::Target::server, "Local LLM stream failed (model={} elapsed={:.1f}s connect={} timeout={}): {} {}",
               text::one_line(attempt.log_model), elapsed, failure.is_connect(), failure.is_timeout(),
               http::error_chain(failure),
               falling_back ? "\u2014 falling back to remote" : "\u2014 explicit local request, not falling back");
      if (falling_back) co_return co_await after_send_failure(worker, *plan.fallback, dialect, meter);
      co_return std::unexpected(error::Error::upstream("Local LLM unavailable: " + failure.text));
    }
    KG_ERROR(log::Target::server,
             "Stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={} body={} "
             "decode={}): {} | debug: {}",
             text::one_line(attempt.log_model), elapsed, body_bytes, failure.is_connect(), failure.is_timeout(),
             failure.is_body(), failure.is_decode(), http::error_chain(failure), failure.diagnostic());
    probe_upstream(worker.executor, probe_target(remote_selection(attempt)->url));
    co_return std::unexpected(error::Error::upstream("Failed to call upstream: " + failure.text));
  }

  http::UpstreamAnswer& answered = **sent;
  const unsigned status = answered.status();
  if (local) report_local_reached(worker, attempt);
  else record_rate_limits(worker, attempt, dialect, answered.headers());

  if (local && status == 400) {
    // The local model refuses conversations it cannot fit; only one we chose
    // to send there may try the remote side instead.
    std::string body = co_await read_error_body(answered);
    KG_ERROR(log::Target::server, "Local LLM 400 (model={}): {}", text::one_line(attempt.log_model),
             text::one_line(text::lossy_utf8(body)));
    if (!is_context_overflow(status, body)) co_return json_error_answer(status, std::move(body));
    if (routing::next_step(plan, attempt, routing::AttemptOutcome::context_overflow) != routing::NextStep::fall_back) {
      KG_ERROR(log::Target::server, "Context overflow on explicit local request (model={}) \u2014 not falling back",
               text::one_line(attempt.log_model));
      co_return json_error_answer(status, std::move(body));
    }
    KG_ERROR(log::Target::server, "Context overflow \u2014 falling back to remote for model={}",
             text::one_line(attempt.log_model));
    co_return co_await after_context_overflow(worker, *plan.fallback, dialect, meter);
  }

  if (!http::is_success(status)) {
    KG_ERROR(log::Target::server, "Stream upstream returned non-2xx: {} (model={} local={})",
             status_with_reason(status), text::one_line(attempt.log_model), local);
  }
  if (!http::is_success(status) || !routing::reads_stream_ahead(plan, attempt))
    co_return stream_to_client(worker, answered, attempt, dialect, meter);

  // A stream that may still go remote is read up to its first events before
  // the client's head is written: one unreadable from its start goes remote.
  auto events = dialect.answer_events(attempt, status, answered.body_stream());
  auto read = co_await unless_client_gone(events->next());
  if (!read && routing::next_step(plan, attempt, routing::AttemptOutcome::client_gone) == routing::NextStep::abandon)
    abandon_request();
  http::BodyChunk& first = *read;
  if (!first) {
    KG_ERROR(log::Target::server,
             "Local LLM stream unreadable (model={} elapsed={:.1f}s): {} \u2014 falling back to remote",
             text::one_line(attempt.log_model), elapsed_seconds(start), http::error_chain(first.error()));
    co_return co_await after_send_failure(worker, *plan.fallback, dialect, meter, Failure::read);
  }
  auto read_ahead = std::make_unique<ReadAheadStream>(std::move(*first), std::move(events));
  co_return stream_to_client(worker, status, answered.headers(), std::move(read_ahead), attempt, dialect, meter);
}

}  // namespace

boost::asio::awaitable<HandlerResult> answer_streamed(AttemptContext& worker, const routing::Plan& plan,
                                                      dialects::Dialect& dialect) {
  metrics::RequestMeter meter = start_request_meter(*worker.state, plan, dialect, true);
  auto result = co_await stream_plan(worker, plan, dialect, meter);
  finish_request_meter(meter, result);
  co_return result;
}

}  // namespace keelgard::server
