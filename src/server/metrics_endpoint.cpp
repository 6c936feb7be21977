/*
 * Renders the metrics as text on each call and answers 200 with the exposition's content type.
 */
#include "server/metrics_endpoint.hpp"

#include "metrics/exposition.hpp"

namespace keelgard::server {

http::Response metrics_handler(const AppState& state) {
  return http::Response::with_body(200, metrics::kExpositionContentType, state.metrics->exposition());
}

}  // namespace keelgard::server
