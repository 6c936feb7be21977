#pragma once
// The time limits of one connection's phases (head, body, each write),
// enforced by one timer that is re-armed only when it fires: moving a limit
// is a plain store, not a system call, which matters on every request.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

#include "http/server/deadline_policy.hpp"

namespace keelgard::http::server {

class ConnectionDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `granularity`: how late a limit set while the timer sleeps may be noticed.
  ConnectionDeadline(boost::asio::ip::tcp::socket& socket, const Limits& limits, Clock::duration granularity)
      : socket_(socket), timer_(socket.get_executor()), granularity_(granularity), phase_(limits) {}

  // Starts the time limit of `phase` (none: no limit).
  void enter(ClientPhase phase) { phase_.enter(phase); }
  void progressed() { phase_.progressed(); }
  ClientPhase phase() const { return phase_.phase(); }

  // Runs beside the session and closes the socket once the limit has passed,
  // which fails whatever operation is waiting on it. Cancel it to stop.
  boost::asio::awaitable<void> enforce();

 private:
  boost::asio::ip::tcp::socket& socket_;
  boost::asio::steady_timer timer_;
  Clock::duration granularity_;
  PhaseDeadline phase_;
};

}  // namespace keelgard::http::server
