/*
 * Sleeps in steps no longer than the granularity and checks the current phase's limit after each,
 * closing the socket once it has passed.
 */
#include "http/server/connection_deadline.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace keelgard::http::server {

boost::asio::awaitable<void> ConnectionDeadline::enforce() {
  for (;;) {
    const auto now = Clock::now();
    if (phase_.expired(now)) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      co_return;
    }
    // In phase none the limit is the clock's maximum, so the granularity alone sets the wake-up.
    timer_.expires_at(std::min(phase_.at(), now + granularity_));
    auto [ec] = co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;  // cancelled: the session is over
  }
}

}  // namespace keelgard::http::server
