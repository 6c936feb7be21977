/*
 * Holds idle connections in the order they were parked and closes them from one timer. Parking a
 * connection or ending the last exchange arms the timer; each sweep drops what has expired and
 * arms it for the next due time. Starts and ends of exchanges must pair up, since their count
 * decides when the client is idle.
 */
#include "http/plain/connection_pool.hpp"

#include <algorithm>

#include "log/log.hpp"

namespace keelgard::http::plain {

ConnectionPool::ConnectionPool(boost::asio::any_io_executor executor, std::chrono::milliseconds idle_lifetime,
                               std::function<void()> on_idle)
    : timer_(std::move(executor), [this] { sweep(); }), idle_lifetime_(idle_lifetime), on_idle_(std::move(on_idle)) {}

std::unique_ptr<Connection> ConnectionPool::take(std::string_view key) {
  const auto found = std::find_if(idle_.rbegin(), idle_.rend(), [&](const auto& c) { return c->pool_key == key; });
  if (found == idle_.rend()) return nullptr;
  std::unique_ptr<Connection> connection = std::move(*found);
  // A reverse iterator's base() is one past its element, hence the step first.
  idle_.erase(std::next(found).base());
  connection->reused = true;
  return connection;
}

void ConnectionPool::park(std::unique_ptr<Connection> connection) {
  if (idle_.size() >= kMaxIdleConnections) idle_.erase(idle_.begin());
  connection->parked_at = Clock::now();
  timer_.arm(connection->parked_at + idle_lifetime_);
  idle_.push_back(std::move(connection));
}

void ConnectionPool::exchange_started() {
  ++in_flight_;
  carried_since_let_go_ = true;
}

void ConnectionPool::exchange_ended() {
  // The count is unsigned, so an end without a start would wrap.
  if (--in_flight_ > 0) return;
  idle_since_ = Clock::now();
  timer_.arm(idle_since_ + idle_lifetime_);
}

void ConnectionPool::sweep() {
  const auto now = Clock::now();
  std::erase_if(idle_, [&](const auto& c) { return c->parked_at + idle_lifetime_ <= now; });
  // The flag keeps on_idle_ from running again until another exchange has started.
  const bool client_idle = in_flight_ == 0 && carried_since_let_go_;
  if (client_idle && idle_since_ + idle_lifetime_ <= now) {
    let_go();
    return;
  }
  auto next = Clock::time_point::max();
  // All wait equally long, so the oldest is due first.
  if (!idle_.empty()) next = idle_.front()->parked_at + idle_lifetime_;
  if (client_idle) next = std::min(next, idle_since_ + idle_lifetime_);
  if (next != Clock::time_point::max()) timer_.arm(next);
}

void ConnectionPool::let_go() {
  KG_DEBUG(log::Target::http, "no plain upstream exchanges for {} ms: closing pooled connections",
           idle_lifetime_.count());
  idle_.clear();
  idle_.shrink_to_fit();
  carried_since_let_go_ = false;
  if (on_idle_) on_idle_();
}

}  // namespace keelgard::http::plain
