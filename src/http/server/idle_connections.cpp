/*
 * Appends a connection to its registry's list when it falls idle and closes from the front, so
 * list order alone gives the longest-idle one and no times are compared.
 */
#include "http/server/idle_connections.hpp"

namespace keelgard::http::server {

void IdleConnection::idle() {
  if (is_linked()) return;
  since_ = Clock::now();
  registry_.connections_.push_back(*this);
}

std::optional<IdleConnection::Clock::time_point> IdleConnections::oldest() const {
  if (connections_.empty()) return std::nullopt;
  return connections_.front().since_;
}

void IdleConnections::close(IdleConnection& connection) {
  // Unlinked even when no socket is watched, so each pass of the loop in `close_all` shortens the
  // list.
  connection.unlink();
  // Closing fails the read the connection waits in, which ends its session.
  boost::system::error_code ignored;
  if (connection.socket_) connection.socket_->close(ignored);
}

bool IdleConnections::close_oldest() {
  if (connections_.empty()) return false;
  close(connections_.front());
  return true;
}

std::size_t IdleConnections::close_all() {
  std::size_t closed = 0;
  while (!connections_.empty()) {
    close(connections_.front());
    ++closed;
  }
  return closed;
}

}  // namespace keelgard::http::server
