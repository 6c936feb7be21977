#pragma once
// Where a planned request's metrics start: its dialect, the route its plan
// takes first and the model its first attempt counts under.

#include <expected>

#include "error/error.hpp"
#include "http/message.hpp"
#include "metrics/request_meter.hpp"
#include "routing/plan.hpp"
#include "server/app_state.hpp"
#include "dialects/dialect.hpp"

namespace keelgard::server {

metrics::RequestMeter start_request_meter(const AppState& state, const routing::Plan& plan, const dialects::Dialect& dialect);

metrics::FallbackReason fallback_reason(routing::Failure failure);

// Ends the request with its answer's status unless a stream took the meter
// along: an answer handed on whole, or an error, reaches the client at once.
void finish_request_meter(metrics::RequestMeter& meter, const std::expected<http::Response, error::Error>& result);

}  // namespace keelgard::server
