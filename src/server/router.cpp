#include "server/router.hpp"

#include "http/server/handler.hpp"
#include "server/allocator_tuning.hpp"
#include "server/boundary_check.hpp"
#include "server/chat_paths.hpp"
#include "server/cors.hpp"
#include "server/messages_paths.hpp"
#include "server/passthrough.hpp"
#include "server/request_tagging.hpp"
#include "server/responses_paths.hpp"
#include "types/body_extraction.hpp"
#include "server/endpoints.hpp"

namespace keelgard::server {
namespace {

enum class Route {
  chat_completions,
  messages,
  count_tokens,
  responses,
  models,
  health,
  stats,
  metrics,
  dashboard,
  dashboard_script,
  dashboard_data,
  passthrough
};

std::optional<Route> find_route(std::string_view path) {
  if (path == "/v1/chat/completions") return Route::chat_completions;
  if (path == "/v1/messages") return Route::messages;
  if (path == "/v1/messages/count_tokens") return Route::count_tokens;
  if (path == "/v1/responses") return Route::responses;
  if (path == "/v1/models") return Route::models;
  if (path == "/health") return Route::health;
  if (path == "/stats") return Route::stats;
  if (path == "/metrics") return Route::metrics;
  if (path == "/dashboard") return Route::dashboard;
  if (path == "/dashboard/dashboard.js") return Route::dashboard_script;
  if (path == "/dashboard/data") return Route::dashboard_data;
  // Last: whatever else is under /v1.
  if (passthrough_of(path)) return Route::passthrough;
  return std::nullopt;
}

// Refusals of the body (size, type, JSON, model) are answered here, before the
// handler runs, so they are never counted.
boost::asio::awaitable<http::Response> chat_route(WorkerContext& worker, http::Request request) {
  if (request.body_too_large) co_return http::server::body_limit_response();
  types::MessageSources sources;
  auto parsed = types::extract_chat_request(request.headers.find("content-type"), request.body,
                                            worker.request_reader, &sources);
  if (!parsed)
    co_return http::Response::with_body(parsed.error().status, "text/plain; charset=utf-8",
                                        std::move(parsed.error().body));
  // The body stays where it is until the handler ends: the messages that go
  // upstream unchanged are copied from it.
  auto result =
      co_await chat_completions_handler(worker, std::move(request.headers), std::move(*parsed), request.body, sources);
  co_return result ? std::move(*result) : result.error().to_response();
}

BoundaryRoute boundary_of(Route route) {
  switch (route) {
    case Route::messages:
    case Route::count_tokens: return {ErrorShape::messages, true};
    case Route::responses: return {ErrorShape::responses, true};
    case Route::health: return {ErrorShape::chat, false};
    default: return {ErrorShape::chat, true};
  }
}

std::mt19937_64 random_seed() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  return std::mt19937_64(seed);
}

}  // namespace

Worker::Worker(std::shared_ptr<const StateHolder> states, boost::asio::any_io_executor worker_executor)
    : executor(worker_executor),
      upstream_client(executor, client_settings(*states->current())),
      states_(std::move(states)),
      request_ids_(random_seed()) {}

// The client's settings are those the service started with: its connection
// pool and time limits stay for the worker's life.
http::ClientSettings Worker::client_settings(const AppState& initial) {
  http::ClientSettings settings = initial.upstream_client;
  // A worker that has carried no upstream traffic for the client's idle
  // lifetime gives back what its largest requests left behind: the readers'
  // buffers (several times the largest body) and the allocator's free memory.
  settings.on_idle = [this] {
    request_reader = types::ChatRequestReader{};
    usage_reader = UsageReader{};
    messages_reader = dialects::messages::RequestReader{};
    messages_usage_reader = dialects::messages::UsageReader{};
    responses_reader = dialects::responses::RequestReader{};
    responses_usage_reader = dialects::responses::UsageReader{};
    release_free_heap();
  };
  return settings;
}

std::shared_ptr<const AppState> Worker::state_for_new_request() {
  const auto& state = states_.current();
  if (state->guard_scanner && state->guard_scanner != fitted_scanner_) {
    if (guard_scratch) state->guard_scanner->fit(*guard_scratch);
    else guard_scratch.emplace(state->guard_scanner->new_scratch());
    fitted_scanner_ = state->guard_scanner;
  }
  return state;
}

log::RequestId Worker::new_request_id() {
  log::RequestId id = 0;
  while (id == 0) id = request_ids_();
  return id;
}

WorkerContext::WorkerContext(Worker& worker, std::shared_ptr<const AppState> request_state)
    : state(std::move(request_state)),
      request_id(worker.new_request_id()),
      executor(worker.executor),
      upstream_client(worker.upstream_client),
      request_reader(worker.request_reader),
      usage_reader(worker.usage_reader),
      messages_reader(worker.messages_reader),
      messages_usage_reader(worker.messages_usage_reader),
      responses_reader(worker.responses_reader),
      responses_usage_reader(worker.responses_usage_reader),
      guard_scratch(worker.guard_scratch) {}

http::server::RouteTraits route_traits(std::string_view, std::string_view path) {
  const auto route = find_route(path);
  return http::server::RouteTraits{
      .streams_body = route == Route::passthrough,
      .exempt_from_handler_limit = route == Route::health || route == Route::stats || route == Route::metrics ||
                                   route == Route::dashboard || route == Route::dashboard_script ||
                                   route == Route::dashboard_data,
  };
}

namespace {

boost::asio::awaitable<http::Response> serve_request(WorkerContext& worker, http::Request request) {
  const AppState& state = *worker.state;
  const auto route = find_route(request.path);
  if (!route) co_return http::Response::empty(404);
  if (auto refused = refuse_at_boundary(state.config.server, *state.client_keys, boundary_of(*route), request))
    co_return std::move(*refused);
  if (const auto origin = request.headers.find("origin");
      origin && !origin_allowed(*origin, state.config.server.cors_allowed_origins))
    co_return http::Response::empty(403);
  if (request.method == "OPTIONS") co_return preflight_response();

  http::Response response;
  switch (*route) {
    case Route::chat_completions: response = co_await chat_route(worker, std::move(request)); break;
    case Route::messages:
      response = co_await messages_route(worker, std::move(request), MessagesRoute::messages);
      break;
    case Route::count_tokens:
      response = co_await messages_route(worker, std::move(request), MessagesRoute::count_tokens);
      break;
    case Route::responses: response = co_await responses_route(worker, std::move(request)); break;
    case Route::models: response = models_handler(state); break;
    case Route::health: response = health_handler(); break;
    case Route::stats: response = stats_handler(state); break;
    case Route::metrics: response = metrics_handler(state); break;
    case Route::dashboard: response = dashboard_page_handler(); break;
    case Route::dashboard_script: response = dashboard_script_handler(); break;
    case Route::dashboard_data: response = co_await dashboard_data_handler(state); break;
    case Route::passthrough: {
      const Passthrough kind = *passthrough_of(request.path);
      response = co_await passthrough_route(worker, std::move(request), kind);
      break;
    }
  }
  add_cors_headers(response);
  co_return response;
}

}  // namespace

boost::asio::awaitable<http::Response> route_request(Worker& worker_thread, http::Request request) {
  WorkerContext worker(worker_thread, worker_thread.state_for_new_request());
  // Only JSON lines show a request's id; marking every stretch of a request
  // costs a little, so it is done only for them.
  const auto& logging = worker.state->config.logging;
  if (logging.format != "json" || !logging.include_request_id) co_return co_await serve_request(worker, std::move(request));
  co_return co_await run_as_request(worker.request_id, serve_request(worker, std::move(request)));
}

}  // namespace keelgard::server
