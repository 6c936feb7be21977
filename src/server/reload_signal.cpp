/*
 * Waits for a signal, runs the callback to its end, then waits again.
 */
#include "server/reload_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"

namespace keelgard::server {

boost::asio::awaitable<void> watch_reload_signals(boost::asio::signal_set& signals, std::function<void()> reload) {
  for (;;) {
    // Errors arrive as a value here, so cancelling the set ends the loop without an exception.
    auto [ec, number] = co_await signals.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    KG_INFO(log::Target::server, "SIGHUP received: reading the configuration again");
    reload();
  }
}

}  // namespace keelgard::server
