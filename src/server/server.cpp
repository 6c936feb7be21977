/*
 * Builds, binds, runs, reloads and stops the service. create() checks the configuration and builds
 * the first state; bind() adds the ledger and dashboard to it and creates the HTTP server, which
 * serve() then runs. run() does both and also ties stop signals to shut_down() and SIGHUP to
 * reload(). The state holder links it all: bind() and reload() publish immutable snapshots to it,
 * and the workers' handlers share it.
 */
#include "server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "config/rule_validation.hpp"
#include "http/server/http_server.hpp"
#include "log/log.hpp"
#include "server/allocator_tuning.hpp"
#include "server/app_state.hpp"
#include "server/bind_address.hpp"
#include "server/graceful_stop.hpp"
#include "server/reload_signal.hpp"
#include "server/restart_only.hpp"
#include "server/router.hpp"
#include "server/state_build.hpp"
#include "server/state_holder.hpp"
#include "server/usage_ledger.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {

// `http` stays null until bind(), so serve() and run()'s signal sets need bind() to have
// succeeded, while shut_down() and stop() test for null.
struct Server::Impl {
  explicit Impl(AppState initial)
      : states(std::make_shared<StateHolder>(std::make_shared<const AppState>(std::move(initial)))) {}

  std::shared_ptr<StateHolder> states;
  boost::asio::ip::tcp::endpoint addr;
  std::string bind_text;
  std::unique_ptr<http::server::HttpServer> http;
  StopSteps stop_steps;
  std::atomic<bool> shutting_down{false};
  // One reload at a time, each from the state the one before published.
  std::mutex reloading;
};

// The special members are defined here because destroying the owned Impl needs its complete type.
Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

namespace {

// Caps large settings: 5,000,000,000 becomes 1,000,000,000 seconds. In nanoseconds that is 10^18,
// which still fits a signed 64-bit count (about 9.2 * 10^18), where the uncapped value would not.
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
  // Copied before `config` is moved into the state below.
  std::string bind_text = config.server.bind;
  // There is no earlier state to build on, hence the null; reload() passes the running one.
  auto state = build_app_state(std::move(config), nullptr);
  if (!state) return std::unexpected(std::move(state.error()));
  auto impl = std::make_unique<Impl>(std::move(*state));
  impl->addr = *parse_bind_address(bind_text);  // checked by build_app_state
  impl->bind_text = std::move(bind_text);
  return Server(std::move(impl));
}

// Hands out a snapshot: a later reload publishes a new object and leaves this one as it was.
std::shared_ptr<const AppState> Server::state() const { return impl_->states->current(); }

std::expected<boost::asio::ip::tcp::endpoint, error::Error> Server::bind() {
  // Opened here, not when the server is built: checking a configuration
  // creates no file. Every state a reload publishes carries them on.
  {
    // Published states are const, so a copy is changed and published in place of the first. This
    // happens before the HTTP server exists, so no request runs on a state without its ledger.
    AppState serving = *impl_->states->current();
    serving.usage_ledger = open_usage_ledger(serving.config.usage);
    // The step captures the ledger itself, so it does not depend on which state is current at
    // shutdown. Without a ledger there is no step.
    if (auto ledger = serving.usage_ledger) impl_->stop_steps.push_back([ledger] { ledger->flush(); });
    serving.dashboard = dashboard_feed(serving.config.usage, serving.usage_ledger, serving.metrics);
    impl_->states->publish(std::make_shared<const AppState>(std::move(serving)));
  }
  // Each call of the factory makes one Worker for the given executor. The returned handler owns
  // it, and route_request only takes a reference, so the handler must outlive the requests it
  // starts.
  auto make_handler = [states = impl_->states](boost::asio::any_io_executor executor) -> http::server::Handler {
    auto worker = std::make_shared<Worker>(states, executor);
    return [worker](http::Request request) { return route_request(*worker, std::move(request)); };
  };
  // hardware_concurrency() may return 0 when the count is unknown; one worker is then used.
  const auto workers = std::max(1U, std::thread::hardware_concurrency());
  const auto initial = impl_->states->current();
  impl_->http = std::make_unique<http::server::HttpServer>(workers, client_limits(initial->config.server),
                                                           make_handler, route_traits);
  // The metrics are the same object in every state a reload publishes.
  initial->metrics->set_open_connections([http = impl_->http.get()] { return http->connections(); });
  auto bound = impl_->http->bind(impl_->addr);
  if (!bound) return std::unexpected(error::Error::io(bound.error().message()));
  return *bound;
}

// Blocks until the HTTP server's run() returns. A standard exception from it becomes an io error
// instead of leaving this function.
std::expected<void, error::Error> Server::serve() {
  try {
    impl_->http->run();
  } catch (const std::exception& e) {
    return std::unexpected(error::Error::io(std::string("Server error: ") + e.what()));
  }
  return {};
}

// The signal callbacks capture `this`, so the Server must not be moved or destroyed while this
// runs.
std::expected<void, error::Error> Server::run(const std::filesystem::path& config_file) {
  KG_INFO(log::Target::server, "Starting KEELGARD proxy server on {}", impl_->bind_text);
  if (const auto unused = config::unused_llm_keys(impl_->states->current()->config); !unused.empty()) {
    KG_WARN(log::Target::server, "local_servers replaces the local server of llm.*; these settings are not used: {}",
            fmt::join(unused, ", "));
  }
  // Comes before the signal sets, which need the executor of the HTTP server that bind() creates.
  if (auto bound = bind(); !bound) return std::unexpected(std::move(bound.error()));
  boost::asio::signal_set stop_signals(impl_->http->executor(), SIGTERM, SIGINT);
  boost::asio::co_spawn(impl_->http->executor(), watch_stop_signals(stop_signals, [this] { shut_down(); }),
                        boost::asio::detached);
  // Reading, checking and building a new state (compiling guard rules, say)
  // happens on a thread of its own, so that no worker's requests wait for it.
  boost::asio::thread_pool reloader(1);
  boost::asio::signal_set hangups(impl_->http->executor(), SIGHUP);
  boost::asio::co_spawn(impl_->http->executor(),
                        watch_reload_signals(hangups,
                                             [this, &reloader, config_file] {
                                               // The signal handler only queues the reload. The
                                               // pool has a single thread, so several SIGHUPs are
                                               // worked off one after another.
                                               boost::asio::post(reloader, [this, config_file] { reload(config_file); });
                                             }),
                        boost::asio::detached);
  auto served = serve();
  // Waits for a reload still queued or running, which uses `this` and its state. The outcome of
  // serve() is kept until that is done.
  reloader.join();
  return served;
}

// Returns true only if a new state was published; a failed load or build leaves the current one
// untouched.
bool Server::reload(const std::filesystem::path& file) {
  const std::scoped_lock one_at_a_time(impl_->reloading);
  const std::string shown = text::one_line(file.string());
  const auto refused = [&](const std::string& reason) {
    KG_ERROR(log::Target::server, "Configuration not reloaded from {}, the one in force stays: {}", shown,
             text::one_line(reason));
    return false;
  };
  // Read under the lock, so a reload that had to wait starts from what the previous one published.
  const auto running = impl_->states->current();
  auto loaded = config::Config::load_from_file(file);
  if (!loaded) return refused(loaded.error().text());
  // Runs before the build, so the new state is made with the running values. If the file changes
  // server.bind, the old address is put back and `kept` names "server.bind"; the warning waits
  // until the build has succeeded.
  const auto kept = keep_restart_only_settings(running->config, *loaded);
  auto next = build_app_state(std::move(*loaded), running.get());
  if (!next) return refused(next.error().text());

  if (!kept.empty()) {
    KG_WARN(log::Target::server, "Configuration reload keeps the running values of settings that need a restart: {}",
            fmt::join(kept, ", "));
  }
  // Must be worked out before `next` is moved from. A scanner pointer equal to the running one
  // means it was carried over and nothing was compiled.
  const bool rules_compiled = next->guard_scanner && next->guard_scanner != running->guard_scanner;
  impl_->states->publish(std::make_shared<const AppState>(std::move(*next)));
  KG_INFO(log::Target::server, "Configuration reloaded from {}", shown);
  // The guard's compiler frees megabytes of scratch, as at start.
  if (rules_compiled) release_free_heap();
  return true;
}

void Server::shut_down() {
  // The exchange lets only the first call through, so a second signal starts no second drain.
  // Before bind() the null test returns first and leaves the flag unset, so a later call still
  // works.
  if (!impl_->http || impl_->shutting_down.exchange(true)) return;
  // Read from the current state: the grace period is not a restart-only setting, so a reloaded
  // value applies.
  const auto grace = seconds(impl_->states->current()->config.server.shutdown_grace_secs);
  boost::asio::co_spawn(impl_->http->executor(), drain_then_stop(*impl_->http, grace, impl_->stop_steps),
                        boost::asio::detached);
}

// Steps are kept in the order added; bind() appends the ledger's flush, so those registered
// earlier precede it in the list.
void Server::on_stop(std::function<void()> step) { impl_->stop_steps.push_back(std::move(step)); }

// Stops the HTTP server directly, without the grace period and stop steps that shut_down() hands
// on. Does nothing before bind().
void Server::stop() {
  if (impl_->http) impl_->http->stop();
}

}  // namespace keelgard::server
