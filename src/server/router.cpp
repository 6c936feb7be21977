/*
 * Decides where each request goes and applies the checks common to all routes. The server asks
 * route_traits about a path before reading the body; route_request then pins the state for the
 * request and runs serve_request, which looks the path up again, checks the boundary and the
 * origin, answers preflights and hands the rest to serve. Both lookups go through find_route, so
 * they agree on what a path is.
 */
#include "server/router.hpp"

#include <array>
#include <variant>

#include "dialects/chat/errors.hpp"
#include "server/boundary_check.hpp"
#include "server/cors.hpp"
#include "server/dialect_table.hpp"
#include "server/dashboard_endpoint.hpp"
#include "server/health_endpoint.hpp"
#include "server/metrics_endpoint.hpp"
#include "server/models_endpoint.hpp"
#include "server/stats_endpoint.hpp"
#include "server/passthrough_handler.hpp"
#include "server/request_path.hpp"
#include "server/request_tagging.hpp"

namespace keelgard::server {
namespace {

// A route answered by the service itself, from memory (or, for the
// dashboard's figures, from the ledger off the event loop).
struct EndpointRoute {
  std::string_view path;
  boost::asio::awaitable<http::Response> (*answer)(const AppState& state);
  bool needs_client_key = true;
  // Answered even at the in-flight limit: a monitor must see a busy service.
  bool past_handler_limit = false;
};

// The size is written out: raising it without adding an entry would leave one with an empty path
// and a null `answer`. /health is the one entry that needs no client key, and /v1/models the one
// that still counts against the in-flight limit.
const std::array<EndpointRoute, 7> kEndpoints = {{
    {"/v1/models", [](const AppState& state) -> boost::asio::awaitable<http::Response> { co_return models_handler(state); }},
    {"/health", [](const AppState&) -> boost::asio::awaitable<http::Response> { co_return health_handler(); }, false,
     true},
    {"/stats", [](const AppState& state) -> boost::asio::awaitable<http::Response> { co_return stats_handler(state); },
     true, true},
    {"/metrics",
     [](const AppState& state) -> boost::asio::awaitable<http::Response> { co_return metrics_handler(state); }, true,
     true},
    {"/dashboard", [](const AppState&) -> boost::asio::awaitable<http::Response> { co_return dashboard_page_handler(); },
     true, true},
    {"/dashboard/dashboard.js",
     [](const AppState&) -> boost::asio::awaitable<http::Response> { co_return dashboard_script_handler(); }, true,
     true},
    {"/dashboard/data", dashboard_data_handler, true, true},
}};

// Where a path goes, decided once: a dialect's route, an endpoint, or
// (last: whatever else is under /v1) the pass-through.
using Route = std::variant<const DialectRoute*, const EndpointRoute*, Passthrough>;

// Exact matches come before the pass-through, which would otherwise be able to claim /v1/models.
// Nothing here looks at the method.
std::optional<Route> find_route(std::string_view path) {
  if (const auto* route = dialect_route(path)) return route;
  for (const auto& endpoint : kEndpoints) {
    if (endpoint.path == path) return &endpoint;
  }
  if (const auto kind = passthrough_of(path)) return *kind;
  return std::nullopt;
}

// A dialect's refusals use its own error shape; endpoints and the pass-through use chat's. Only an
// endpoint can waive the client key.
BoundaryRoute boundary_of(const Route& route) {
  if (const auto* dialect = std::get_if<const DialectRoute*>(&route)) return {(*dialect)->errors, true};
  if (const auto* endpoint = std::get_if<const EndpointRoute*>(&route)) return {&dialects::chat::kErrors, (*endpoint)->needs_client_key};
  return {&dialects::chat::kErrors, true};
}

// The last line's std::get cannot throw, because the other two alternatives have already returned.
boost::asio::awaitable<http::Response> serve(WorkerContext& worker, const Route& route, http::Request request) {
  if (const auto* dialect = std::get_if<const DialectRoute*>(&route))
    co_return co_await serve_dialect(worker, **dialect, std::move(request));
  if (const auto* endpoint = std::get_if<const EndpointRoute*>(&route)) co_return co_await (*endpoint)->answer(*worker.state);
  co_return co_await passthrough_route(worker, std::move(request), std::get<Passthrough>(route));
}

}  // namespace

// An unknown path gets false for both traits, and its 404 comes later from serve_request.
http::server::RouteTraits route_traits(std::string_view, std::string_view path) {
  const auto route = find_route(path);
  const auto* endpoint = route ? std::get_if<const EndpointRoute*>(&*route) : nullptr;
  return http::server::RouteTraits{
      .streams_body = route && std::holds_alternative<Passthrough>(*route),
      .exempt_from_handler_limit = endpoint && (*endpoint)->past_handler_limit,
  };
}

namespace {

// The order of checks decides the answer: an unknown path is a 404 even without a key, and a
// boundary refusal comes before the origin's 403. These early answers leave without passing
// through add_cors_headers.
boost::asio::awaitable<http::Response> serve_request(WorkerContext& worker, http::Request request) {
  const AppState& state = *worker.state;
  const auto route = find_route(request.path);
  if (!route) co_return http::Response::empty(404);
  if (auto refused = refuse_at_boundary(state.config.server, *state.client_keys, boundary_of(*route), request))
    co_return std::move(*refused);
  // A request without an Origin header skips this check, as non-browser clients usually send none.
  if (const auto origin = request.headers.find("origin");
      origin && !origin_allowed(*origin, state.config.server.cors_allowed_origins))
    co_return http::Response::empty(403);
  // Answered here for every known path, so no route's own handler sees OPTIONS.
  if (request.method == "OPTIONS") co_return preflight_response();

  http::Response response = co_await serve(worker, *route, std::move(request));
  add_cors_headers(response);
  co_return response;
}

}  // namespace

boost::asio::awaitable<http::Response> route_request(Worker& worker_thread, http::Request request) {
  // The state is taken once, so a reload published while this request runs does not change it
  // midway. The context lives in this frame, which awaits the handler that refers to it.
  WorkerContext worker(worker_thread, worker_thread.state_for_new_request());
  // Only JSON lines show a request's id; marking every stretch of a request
  // costs a little, so it is done only for them.
  const auto& logging = worker.state->config.logging;
  if (logging.format != "json" || !logging.include_request_id) co_return co_await serve_request(worker, std::move(request));
  co_return co_await run_as_request(worker.request_id, serve_request(worker, std::move(request)));
}

}  // namespace keelgard::server
