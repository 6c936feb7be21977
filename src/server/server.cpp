#include "server/server.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "http/server/http_server.hpp"
#include "log/log.hpp"
#include "server/app_state.hpp"
#include "server/bind_address.hpp"
#include "server/guard_stage.hpp"
#include "server/router.hpp"

namespace keelgard::server {

struct Server::Impl {
  AppState state;
  boost::asio::ip::tcp::endpoint addr;
  std::string bind_text;
  std::unique_ptr<http::server::HttpServer> http;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

namespace {

// What the configuration allows one client, and all of them together.
http::server::Limits client_limits(const config::ServerConfig& server) {
  const auto seconds = [](std::uint64_t value) {
    constexpr std::uint64_t kMaxSeconds = 1'000'000'000ULL;  // keeps time arithmetic in range
    return std::chrono::seconds(std::min(value, kMaxSeconds));
  };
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
  AppState state{std::move(config),
                 std::move(*pipeline),
                 client_settings,
                 std::make_shared<Guarded<std::uint64_t>>(0U),
                 std::make_shared<Guarded<Stats>>(),
                 std::move(scanner)};
  return Server(std::make_unique<Impl>(Impl{std::move(state), *addr, std::move(bind_text), nullptr}));
}

const AppState& Server::state() const { return impl_->state; }

std::expected<boost::asio::ip::tcp::endpoint, error::Error> Server::bind() {
  auto router_state = std::make_shared<const AppState>(impl_->state.clone_for_router());
  auto make_handler = [router_state](boost::asio::any_io_executor executor) -> http::server::Handler {
    auto worker = std::make_shared<WorkerContext>(router_state, executor);
    return [worker](http::Request request) { return route_request(*worker, std::move(request)); };
  };
  const auto workers = std::max(1U, std::thread::hardware_concurrency());
  impl_->http = std::make_unique<http::server::HttpServer>(workers, client_limits(impl_->state.config.server),
                                                           make_handler, route_traits);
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
  return serve();
}

void Server::stop() {
  if (impl_->http) impl_->http->stop();
}

}  // namespace keelgard::server
