#pragma once
// The connections of one worker that wait for their next request, longest
// idle first. When the server is at its connection limit, a new client takes
// the place of the longest-idle connection instead of being turned away, so
// clients that only hold connections open cannot lock out the ones that use
// them; a connection with a request in flight is never taken. One registry
// per worker, touched only on that worker's thread: no lock, and no
// allocation as connections come and go.

#include <boost/asio/ip/tcp.hpp>
#include <boost/intrusive/list.hpp>

#include <chrono>
#include <cstddef>
#include <optional>

namespace keelgard::http::server {

class IdleConnections;

class IdleConnection
    : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IdleConnection(IdleConnections& registry) : registry_(registry) {}
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

  // The socket closed when this connection is taken; follows the socket
  // when a session takes it over.
  void watch(boost::asio::ip::tcp::socket& socket) { socket_ = &socket; }
  // Waits for a request: may be closed to make room. A connection that is
  // idle already keeps its place.
  void idle();
  // A request is in flight: never taken.
  void busy() { unlink(); }

 private:
  friend class IdleConnections;
  IdleConnections& registry_;
  boost::asio::ip::tcp::socket* socket_ = nullptr;
  Clock::time_point since_;
};

class IdleConnections {
 public:
  // When the longest-idle connection became idle; nothing when none is.
  std::optional<IdleConnection::Clock::time_point> oldest() const;
  // Closes the longest-idle connection; false when none is idle.
  bool close_oldest();
  // Closes every idle connection; how many there were.
  std::size_t close_all();

 private:
  friend class IdleConnection;
  using List = boost::intrusive::list<IdleConnection, boost::intrusive::constant_time_size<false>>;
  static void close(IdleConnection& connection);
  List connections_;
};

}  // namespace keelgard::http::server
