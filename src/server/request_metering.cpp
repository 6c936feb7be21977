/*
 * Translates routing decisions into metrics labels and usage rows. A planned request gets a meter
 * and, when a ledger exists and is on, a row filled from its plan; a passed-through request gets a
 * sparser row that is completed once its upstream is known. Rows are optional, so later updates
 * look for one before writing to it. The last step turns an answer or an error into the meter's
 * final status.
 */
#include "server/request_metering.hpp"

#include <chrono>

namespace keelgard::server {
namespace {

// A first attempt of kind fallback gets the same label as a remote one.
metrics::RouteLabel first_route(const routing::Plan& plan) {
  switch (plan.first.kind) {
    // Only a local attempt we chose has a fallback; one the client asked for by name has none.
    case routing::AttemptKind::local:
      return plan.fallback ? metrics::RouteLabel::local : metrics::RouteLabel::explicit_local;
    case routing::AttemptKind::bypass: return metrics::RouteLabel::bypass;
    case routing::AttemptKind::remote:
    case routing::AttemptKind::fallback: break;
  }
  return metrics::RouteLabel::remote;
}

constexpr std::string_view kLocalUpstream = "local";

// A target that holds no upstream selection is reported as local. The view refers to the
// selection's name, so it must not outlive the attempt.
std::string_view upstream_name(const routing::Attempt& attempt) {
  const auto* selection = std::get_if<config::UpstreamSelection>(&attempt.target);
  return selection ? std::string_view(selection->name) : kLocalUpstream;
}

// Uses the system clock because the row needs a point in time counted from the epoch; a steady
// clock only serves to measure durations.
std::int64_t utc_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What is known of a request when its plan is made; the meter fills in the rest.
usage::UsageRow first_row(usage::UsageRecorder& ledger, const routing::Plan& plan, const dialects::Dialect& dialect,
                          bool streamed, RequestKind kind) {
  usage::UsageRow row;
  row.time_ms = utc_now_ms();
  row.request_id = ledger.next_request_id();
  row.kind = kind == RequestKind::count_tokens ? "count_tokens" : "completion";
  if (plan.fast_routing) row.intent = plan.fast_routing->intent_label;
  // A local attempt we chose goes under the local model; the fallback keeps
  // what the client asked for.
  row.model_requested = plan.fallback ? plan.fallback->count_model : plan.first.count_model;
  // With a local first attempt counting under "b" and a fallback counting under "a", the row says
  // "a" was requested and "b" used. Without a fallback both names are the same.
  row.model_used = plan.first.count_model;
  row.upstream = upstream_name(plan.first);
  // The key profile picks remote upstreams: a local attempt shows the one
  // its fallback would take.
  const routing::Attempt& remote = plan.fallback ? *plan.fallback : plan.first;
  // The profile stays at its default when the attempt looked at has no upstream selection, as with
  // a local attempt that has no fallback.
  if (const auto* selection = std::get_if<config::UpstreamSelection>(&remote.target)) row.profile = selection->profile;
  row.streamed = streamed;
  row.request_bytes = dialect.request_bytes();
  return row;
}

}  // namespace

metrics::RequestMeter start_request_meter(const AppState& state, const routing::Plan& plan, const dialects::Dialect& dialect,
                                          bool streamed, RequestKind kind) {
  metrics::RequestMeter meter(*state.metrics, dialect.metric_dialect(), first_route(plan), plan.first.count_model);
  // With the ledger absent or off, the meter runs without a row and no request id is drawn.
  if (state.usage_ledger && state.usage_ledger->on()) {
    meter.keep_usage_row(*state.usage_ledger, first_row(*state.usage_ledger, plan, dialect, streamed, kind),
                         plan.fallback ? std::string(upstream_name(*plan.fallback)) : std::string());
  }
  return meter;
}

// Upstream, profile and model are not known yet; passed_to fills them in later.
void keep_passthrough_row(const AppState& state, metrics::RequestMeter& meter, std::uint64_t request_bytes) {
  if (!state.usage_ledger || !state.usage_ledger->on()) return;
  usage::UsageRow row;
  row.time_ms = utc_now_ms();
  row.request_id = state.usage_ledger->next_request_id();
  row.kind = "passthrough";
  row.request_bytes = request_bytes;
  meter.keep_usage_row(*state.usage_ledger, std::move(row));
}

void passed_to(metrics::RequestMeter& meter, const config::UpstreamSelection& selection, std::string_view model) {
  // An empty model leaves the meter's model as it was, while the row below takes the empty name.
  if (!model.empty()) meter.set_model(model);
  if (auto* row = meter.usage_row()) {
    row->upstream = selection.name;
    row->profile = selection.profile;
    row->model_requested = model;
  }
}

// Replaces the labels set when the meter was started, so a request first planned as local is
// reported under the route and model of the remote attempt.
void count_remotely(metrics::RequestMeter& meter, const routing::Attempt& attempt) {
  meter.set_route(metrics::RouteLabel::remote);
  meter.set_model(attempt.count_model);
  if (auto* row = meter.usage_row()) row->upstream = upstream_name(attempt);
}

void finish_request_meter(metrics::RequestMeter& meter, const std::expected<http::Response, error::Error>& result) {
  if (result) {
    meter.sent(result->body.size());
    meter.finish(result->status);
  } else {
    // An error has no body to measure here, so the first-token mark takes the place of a size
    // before the meter is finished.
    meter.first_token();
    meter.finish(result.error().status());
  }
}

metrics::FallbackReason fallback_reason(routing::Failure failure) {
  switch (failure) {
    case routing::Failure::send: return metrics::FallbackReason::send_failure;
    case routing::Failure::read: return metrics::FallbackReason::read_failure;
    case routing::Failure::context_overflow: return metrics::FallbackReason::context_overflow;
  }
  // Reached only by a value none of the cases names. Leaving out a default lets the compiler warn
  // when an enumerator is added without a case.
  return metrics::FallbackReason::send_failure;
}

}  // namespace keelgard::server
