#include "server/request_metering.hpp"

namespace keelgard::server {
namespace {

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

}  // namespace

metrics::RequestMeter start_request_meter(const AppState& state, const routing::Plan& plan, const dialects::Dialect& dialect) {
  return metrics::RequestMeter(*state.metrics, dialect.metric_dialect(), first_route(plan), plan.first.count_model);
}

void finish_request_meter(metrics::RequestMeter& meter, const std::expected<http::Response, error::Error>& result) {
  meter.first_token();
  meter.finish(result ? result->status : result.error().status());
}

metrics::FallbackReason fallback_reason(routing::Failure failure) {
  switch (failure) {
    case routing::Failure::send: return metrics::FallbackReason::send_failure;
    case routing::Failure::read: return metrics::FallbackReason::read_failure;
    case routing::Failure::context_overflow: return metrics::FallbackReason::context_overflow;
  }
  return metrics::FallbackReason::send_failure;
}

}  // namespace keelgard::server
