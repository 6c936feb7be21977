/*
 * Runs the shutdown in two coroutines: one turns the first stop signal into a call of `shut_down`
 * and the second into an immediate exit, the other drains the HTTP server. The drain polls the
 * connection count until it reaches zero or the grace period ends, then runs the closing steps and
 * stops the server.
 */
#include "server/graceful_stop.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <csignal>
#include <cstdlib>

#include "http/awaitable_outcome.hpp"
#include "log/log.hpp"

namespace keelgard::server {
namespace {

namespace asio = boost::asio;
// How often the drain looks whether the last connection has closed: a
// shutdown ends at most this much after its last answer.
constexpr auto kDrainPoll = std::chrono::milliseconds(20);

const char* signal_name(int number) {
  switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "signal";
  }
}

}  // namespace

// `http` and `steps` are held by reference across suspensions, so both must outlive the coroutine.
asio::awaitable<void> drain_then_stop(http::server::HttpServer& http, std::chrono::seconds grace,
                                      const StopSteps& steps) {
  KG_INFO(log::Target::server, "Shutting down: draining {} requests", http.requests_in_flight());
  http.drain();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + grace;
  asio::steady_timer poll(co_await asio::this_coro::executor);
  while (http.connections() > 0 && Clock::now() < deadline) {
    // The wait is cut to the time left, so the last poll does not run past the deadline: with 5 ms
    // left it sleeps 5 ms, not 20.
    poll.expires_after(std::min<Clock::duration>(kDrainPoll, deadline - Clock::now()));
    co_await poll.async_wait(http::kNoThrow);
  }
  if (const auto left = http.connections(); left > 0) {
    KG_WARN(log::Target::server, "Grace period of {}s over: closing {} connections with {} requests in flight",
            grace.count(), left, http.requests_in_flight());
  }
  // The steps come before `http.stop()`, while the loops still run.
  for (const auto& step : steps) step();
  KG_INFO(log::Target::server, "Stopped");
  http.stop();
}

asio::awaitable<void> watch_stop_signals(asio::signal_set& signals, std::function<void()> shut_down) {
  auto [ec, first] = co_await signals.async_wait(http::kNoThrow);
  // An error means the wait was cancelled, not that a signal came, so nothing is shut down.
  if (ec) co_return;
  KG_INFO(log::Target::server, "{} received", signal_name(first));
  shut_down();
  auto [again_ec, second] = co_await signals.async_wait(http::kNoThrow);
  if (again_ec) co_return;
  KG_WARN(log::Target::server, "{} received again: exiting without waiting", signal_name(second));
  // At once: no destructor runs, so nothing can hold the exit up.
  std::_Exit(1);
}

}  // namespace keelgard::server
