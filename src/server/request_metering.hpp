#pragma once
// Where a planned request's metrics and usage row start: its dialect, the
// route its plan takes first and the model its first attempt counts under;
// with the ledger on, who asked for what and where it goes.

#include <expected>

#include "error/error.hpp"
#include "http/message.hpp"
#include "metrics/request_meter.hpp"
#include "routing/plan.hpp"
#include "server/app_state.hpp"
#include "dialects/dialect.hpp"

namespace keelgard::server {

// What the route was asked for, as the ledger tells requests apart.
enum class RequestKind { completion, count_tokens };

metrics::RequestMeter start_request_meter(const AppState& state, const routing::Plan& plan, const dialects::Dialect& dialect,
                                          bool streamed, RequestKind kind = RequestKind::completion);

// A request passed through unread: its row knows the body's length, and
// later where it went and the model its body names (empty when none).
void keep_passthrough_row(const AppState& state, metrics::RequestMeter& meter, std::uint64_t request_bytes);
void passed_to(metrics::RequestMeter& meter, const config::UpstreamSelection& selection, std::string_view model);

// A request that goes to `attempt`'s remote upstream after all, without
// counting as a fallback.
void count_remotely(metrics::RequestMeter& meter, const routing::Attempt& attempt);

metrics::FallbackReason fallback_reason(routing::Failure failure);

// Ends the request with its answer's status unless a stream took the meter
// along: an answer handed on whole, or an error, reaches the client at once.
void finish_request_meter(metrics::RequestMeter& meter, const std::expected<http::Response, error::Error>& result);

}  // namespace keelgard::server
