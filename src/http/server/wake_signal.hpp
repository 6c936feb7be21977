#pragma once
// A wake-up flag that one coroutine waits on and others raise, on one thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace keelgard::http::server {

class Signal {
 public:
  explicit Signal(const boost::asio::any_io_executor& executor)
      : timer_(executor, boost::asio::steady_timer::time_point::max()) {}
  void raise() {
    raised_ = true;
    timer_.cancel();
  }
  boost::asio::awaitable<void> wait() {
    if (!raised_) co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    raised_ = false;
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
  }

 private:
  boost::asio::steady_timer timer_;
  bool raised_ = false;
};

}  // namespace keelgard::http::server
