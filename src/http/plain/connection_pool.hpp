#pragma once
// A plain client's idle keep-alive connections, per host and port, and the
// client's own idleness. A connection waits here between two requests, the
// most recently used handed out first; it is closed once it has waited the
// idle lifetime, or when the pool is full. Once the client has carried no
// exchange for the idle lifetime, everything is let go and `on_idle` runs,
// as the curl client does. Single-threaded: it lives on its client's executor.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "http/plain/connection.hpp"
#include "http/plain/once_armed_timer.hpp"

namespace keelgard::http::plain {

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMaxIdleConnections = 128;

  ConnectionPool(boost::asio::any_io_executor executor, std::chrono::milliseconds idle_lifetime,
                 std::function<void()> on_idle);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The most recently parked connection to `key`, marked reused; null when none waits.
  std::unique_ptr<Connection> take(std::string_view key);
  // Keeps a connection that can carry another request.
  void park(std::unique_ptr<Connection> connection);

  void exchange_started();
  void exchange_ended();
  std::size_t exchanges_in_flight() const { return in_flight_; }
  std::size_t idle_connections() const { return idle_.size(); }

 private:
  void sweep();
  void let_go();

  OnceArmedTimer timer_;
  std::chrono::milliseconds idle_lifetime_;
  std::function<void()> on_idle_;
  std::vector<std::unique_ptr<Connection>> idle_;  // oldest first
  std::size_t in_flight_ = 0;
  Clock::time_point idle_since_{};
  bool carried_since_let_go_ = false;
};

}  // namespace keelgard::http::plain
