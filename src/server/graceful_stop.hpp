#pragma once
// Ending the service without breaking the answers under way: stop accepting,
// let requests in flight finish for a grace period, close what is left, run
// the steps that must follow the last request (a flush), then stop the loops.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <functional>
#include <vector>

#include "http/server/http_server.hpp"

namespace keelgard::server {

// Run once, in order, after the last request has ended or been cut.
using StopSteps = std::vector<std::function<void()>>;

boost::asio::awaitable<void> drain_then_stop(http::server::HttpServer& http, std::chrono::seconds grace,
                                             const StopSteps& steps);

// The first SIGTERM or SIGINT calls `shut_down`; a second one ends the
// process at once with status 1, for an operator who will not wait.
boost::asio::awaitable<void> watch_stop_signals(boost::asio::signal_set& signals, std::function<void()> shut_down);

}  // namespace keelgard::server
