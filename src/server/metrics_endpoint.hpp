#pragma once
// "/metrics": the Prometheus text exposition of the service's metrics.

#include "http/message.hpp"
#include "server/app_state.hpp"

namespace keelgard::server {

http::Response metrics_handler(const AppState& state);

}  // namespace keelgard::server
