#pragma once
// The small read-only routes: health, statistics and the model list.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "config/config.hpp"
#include "http/message.hpp"
#include "server/app_state.hpp"

namespace keelgard::server {

http::Response health_handler();

// "/stats": the request counter, every statistics counter, per-model entries
// and a few configuration values, keys in byte order.
http::Response stats_handler(const AppState& state);

// The OpenAI-style list of every model the service can route: the local
// model first, then each upstream's models, each name once.
std::string build_models_list(const config::Config& config);
// With a pool of local servers, each server's model first, with the server's
// name, state ("up" or "backing_off") and requests in flight.
std::string build_models_list(const config::Config& config, const LocalPool& pool);
http::Response models_handler(const AppState& state);

// "/metrics": the Prometheus text exposition of the service's metrics.
http::Response metrics_handler(const AppState& state);

// "/dashboard", its script, and "/dashboard/data": the figures it polls,
// never read from disk on the caller's event loop.
http::Response dashboard_page_handler();
http::Response dashboard_script_handler();
boost::asio::awaitable<http::Response> dashboard_data_handler(const AppState& state);

}  // namespace keelgard::server
