#include "server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "config/validation.hpp"
#include "http/server/http_server.hpp"
#include "log/log.hpp"
#include "server/app_state.hpp"
#include "server/bind_address.hpp"
#include "server/client_keys.hpp"
#include "server/graceful_stop.hpp"
#include "server/guard_stage.hpp"
#include "server/router.hpp"
#include "server/usage_ledger.hpp"

namespace keelgard::server {

struct Server::Impl {
  explicit Impl(AppState app_state) : state(std::move(app_state)) {}

  AppState state;
  boost::asio::ip::tcp::endpoint addr;
  std::string bind_text;
  std::unique_ptr<http::server::HttpServer> http;
  StopSteps stop_steps;
  std::atomic<bool> shutting_down{false};
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

namespace {

std::chrono::seconds seconds(std::uint64_t value) {
  constexpr std::uint64_t kMaxSeconds = 1'000'000'000ULL;  // keeps time arithmetic in range
  return std::chrono::seconds(std::min(value, kMaxSeconds));
}

// What the configuration allows one client, and all of them together.
http::server::Limits client_limits(const config::ServerConfig& server) {
  http::server::Limits limits;
  limits.header_timeout = seconds(server.client_header_timeout_secs);
  limits.body_timeout = seconds(server.client_body_timeout_secs);
  limits.write_timeout = seconds(server.client_write_timeout_secs);
  limits.header_limit = static_cast<std::size_t>(server.max_header_bytes);
  limits.header_count_limit = static_cast<std::size_t>(server.max_header_count);
  limits.max_connections = server.max_connections;
  limits.max_handlers = server.max_requests_in_flight;
  return limits;
}

}  // namespace

std::expected<Server, error::Error> Server::create(config::Config config) {
  auto addr = parse_bind_address(config.server.bind);
  if (!addr) return std::unexpected(error::Error::config_validation("Invalid bind address: " + addr.error()));
  // Anyone who can reach a non-loopback address could spend the keys of the
  // configuration: that takes keys of the clients' own, or an explicit yes.
  if (!addr->address().is_loopback() && config.server.client_keys.empty() && !config.server.allow_open_bind) {
    return std::unexpected(error::Error::config_validation(
        "server.bind " + config.server.bind +  // an address and a port: parsed above
        ": binding a non-loopback address needs server.client_keys, or set server.allow_open_bind: true"));
  }
  if (auto keys = config::validate_gateway_keys(config); !keys)
    return std::unexpected(error::Error::config(std::move(keys.error())));

  auto pipeline = pipeline::Pipeline::create(config);
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));

  std::shared_ptr<const guard::Scanner> scanner;
  if (config.guard.enabled) {
    auto built = guard::Scanner::build(scanner_settings(config.guard));
    if (!built) return std::unexpected(error::Error::config_validation(built.error()));
    scanner = std::move(*built);
  }

  auto client_settings = upstream_client_settings(config.server);
  std::string bind_text = config.server.bind;
  auto client_keys = std::make_shared<const ClientKeyTable>(config.server.client_keys);
  auto metrics = metrics_for(config);
  AppState state{std::move(config),
                 std::move(*pipeline),
                 client_settings,
                 std::make_shared<Guarded<std::uint64_t>>(0U),
                 std::make_shared<Guarded<Stats>>(),
                 std::move(client_keys),
                 std::move(metrics),
                 std::move(scanner)};
  auto impl = std::make_unique<Impl>(std::move(state));
  impl->addr = *addr;
  impl->bind_text = std::move(bind_text);
  return Server(std::move(impl));
}

const AppState& Server::state() const { return impl_->state; }

std::expected<boost::asio::ip::tcp::endpoint, error::Error> Server::bind() {
  // Opened here, not when the server is built: checking a configuration
  // creates no file.
  impl_->state.usage_ledger = open_usage_ledger(impl_->state.config.usage);
  if (auto ledger = impl_->state.usage_ledger) impl_->stop_steps.push_back([ledger] { ledger->flush(); });
  impl_->state.dashboard = dashboard_feed(impl_->state.config.usage, impl_->state.usage_ledger, impl_->state.metrics);
  auto router_state = std::make_shared<const AppState>(impl_->state.clone_for_router());
  auto make_handler = [router_state](boost::asio::any_io_executor executor) -> http::server::Handler {
    auto worker = std::make_shared<WorkerContext>(router_state, executor);
    return [worker](http::Request request) { return route_request(*worker, std::move(request)); };
  };
  const auto workers = std::max(1U, std::thread::hardware_concurrency());
  impl_->http = std::make_unique<http::server::HttpServer>(workers, client_limits(impl_->state.config.server),
                                                           make_handler, route_traits);
  router_state->metrics->set_open_connections([http = impl_->http.get()] { return http->connections(); });
  auto bound = impl_->http->bind(impl_->addr);
  if (!bound) return std::unexpected(error::Error::io(bound.error().message()));
  return *bound;
}

std::expected<void, error::Error> Server::serve() {
  try {
    impl_->http->run();
  } catch (const std::exception& e) {
    return std::unexpected(error::Error::io(std::string("Server error: ") + e.what()));
  }
  return {};
}

std::expected<void, error::Error> Server::run() {
  KG_INFO(log::Target::server, "Starting KEELGARD proxy server on {}", impl_->bind_text);
  if (auto bound = bind(); !bound) return std::unexpected(std::move(bound.error()));
  boost::asio::signal_set signals(impl_->http->executor(), SIGTERM, SIGINT);
  boost::asio::co_spawn(impl_->http->executor(), watch_stop_signals(signals, [this] { shut_down(); }),
                        boost::asio::detached);
  return serve();
}

void Server::shut_down() {
  if (!impl_->http || impl_->shutting_down.exchange(true)) return;
  const auto grace = seconds(impl_->state.config.server.shutdown_grace_secs);
  boost::asio::co_spawn(impl_->http->executor(), drain_then_stop(*impl_->http, grace, impl_->stop_steps),
                        boost::asio::detached);
}

void Server::on_stop(std::function<void()> step) { impl_->stop_steps.push_back(std::move(step)); }

void Server::stop() {
  if (impl_->http) impl_->http->stop();
}

}  // namespace keelgard::server
