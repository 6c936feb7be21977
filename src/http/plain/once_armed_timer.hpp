#pragma once
// A timer armed at most once at a time, for owners that look at everything
// due whenever it fires: arming it while it is armed changes nothing, so
// doing so on every request costs the event loop nothing. It must be armed no
// later than the earliest thing due; its owner re-arms it for what is left.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace keelgard::http::plain {

class OnceArmedTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_fire` runs on the executor each time the timer fires, never after
  // the timer is gone.
  OnceArmedTimer(boost::asio::any_io_executor executor, std::function<void()> on_fire)
      : timer_(std::move(executor)), on_fire_(std::move(on_fire)) {}
  OnceArmedTimer(const OnceArmedTimer&) = delete;
  OnceArmedTimer& operator=(const OnceArmedTimer&) = delete;

  void arm(Clock::time_point at) {
    if (armed_) return;
    armed_ = true;
    timer_.expires_at(at);
    timer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](boost::system::error_code ec) {
      if (ec || !alive.lock()) return;
      armed_ = false;
      on_fire_();
    });
  }

 private:
  boost::asio::steady_timer timer_;
  std::function<void()> on_fire_;
  bool armed_ = false;
  // Held only by the timer: a completion that finds it gone does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace keelgard::http::plain
