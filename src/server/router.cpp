#include "server/router.hpp"

#include "server/cors.hpp"
#include "server/endpoints.hpp"

namespace keelgard::server {
namespace {

enum class Route { models, health, stats };

std::optional<Route> find_route(std::string_view path) {
  if (path == "/v1/models") return Route::models;
  if (path == "/health") return Route::health;
  if (path == "/stats") return Route::stats;
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<http::Response> route_request(const WorkerContext& worker, http::Request request) {
  const AppState& state = *worker.state;
  if (const auto origin = request.headers.find("origin");
      origin && !origin_allowed(*origin, state.config.server.cors_allowed_origins))
    co_return http::Response::empty(403);

  const auto route = find_route(request.path);
  if (!route) co_return http::Response::empty(404);
  if (request.method == "OPTIONS") co_return preflight_response();

  http::Response response;
  switch (*route) {
    case Route::models: response = models_handler(state); break;
    case Route::health: response = health_handler(); break;
    case Route::stats: response = stats_handler(state); break;
  }
  add_cors_headers(response);
  co_return response;
}

}  // namespace keelgard::server
