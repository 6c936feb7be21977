#include "server/router.hpp"

#include <array>
#include <variant>

#include "server/boundary_check.hpp"
#include "server/cors.hpp"
#include "server/dialect_table.hpp"
#include "server/endpoints.hpp"
#include "server/passthrough.hpp"
#include "server/request_path.hpp"

namespace keelgard::server {
namespace {

// A route answered from the service's own memory.
struct EndpointRoute {
  std::string_view path;
  http::Response (*answer)(const AppState& state);
  bool needs_client_key = true;
  // Answered even at the in-flight limit: a monitor must see a busy service.
  bool past_handler_limit = false;
};

const std::array<EndpointRoute, 4> kEndpoints = {{
    {"/v1/models", models_handler},
    {"/health", [](const AppState&) { return health_handler(); }, false, true},
    {"/stats", stats_handler, true, true},
    {"/metrics", metrics_handler, true, true},
}};

// Where a path goes, decided once: a dialect's route, an endpoint, or
// (last: whatever else is under /v1) the pass-through.
using Route = std::variant<const DialectRoute*, const EndpointRoute*, Passthrough>;

std::optional<Route> find_route(std::string_view path) {
  if (const auto* route = dialect_route(path)) return route;
  for (const auto& endpoint : kEndpoints) {
    if (endpoint.path == path) return &endpoint;
  }
  if (const auto kind = passthrough_of(path)) return *kind;
  return std::nullopt;
}

BoundaryRoute boundary_of(const Route& route) {
  if (const auto* dialect = std::get_if<const DialectRoute*>(&route)) return {(*dialect)->errors, true};
  if (const auto* endpoint = std::get_if<const EndpointRoute*>(&route)) return {&kChatErrors, (*endpoint)->needs_client_key};
  return {&kChatErrors, true};
}

boost::asio::awaitable<http::Response> serve(WorkerContext& worker, const Route& route, http::Request request) {
  if (const auto* dialect = std::get_if<const DialectRoute*>(&route))
    co_return co_await serve_dialect(worker, **dialect, std::move(request));
  if (const auto* endpoint = std::get_if<const EndpointRoute*>(&route)) co_return (*endpoint)->answer(*worker.state);
  co_return co_await passthrough_route(worker, std::move(request), std::get<Passthrough>(route));
}

}  // namespace

http::server::RouteTraits route_traits(std::string_view, std::string_view path) {
  const auto route = find_route(path);
  const auto* endpoint = route ? std::get_if<const EndpointRoute*>(&*route) : nullptr;
  return http::server::RouteTraits{
      .streams_body = route && std::holds_alternative<Passthrough>(*route),
      .exempt_from_handler_limit = endpoint && (*endpoint)->past_handler_limit,
  };
}

boost::asio::awaitable<http::Response> route_request(WorkerContext& worker, http::Request request) {
  const AppState& state = *worker.state;
  const auto route = find_route(request.path);
  if (!route) co_return http::Response::empty(404);
  if (auto refused = refuse_at_boundary(state.config.server, *state.client_keys, boundary_of(*route), request))
    co_return std::move(*refused);
  if (const auto origin = request.headers.find("origin");
      origin && !origin_allowed(*origin, state.config.server.cors_allowed_origins))
    co_return http::Response::empty(403);
  if (request.method == "OPTIONS") co_return preflight_response();

  http::Response response = co_await serve(worker, *route, std::move(request));
  add_cors_headers(response);
  co_return response;
}

}  // namespace keelgard::server
