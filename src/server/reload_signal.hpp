#pragma once
// SIGHUP asks for the configuration file to be read again, as service
// managers do (`systemctl reload` sends it).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include <functional>

namespace keelgard::server {

// Calls `reload` on each SIGHUP until the signal set is cancelled or destroyed.
boost::asio::awaitable<void> watch_reload_signals(boost::asio::signal_set& signals, std::function<void()> reload);

}  // namespace keelgard::server
