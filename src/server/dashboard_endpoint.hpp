#pragma once
// "/dashboard", its script, and "/dashboard/data": the figures it polls,
// never read from disk on the caller's event loop.

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "server/app_state.hpp"

namespace keelgard::server {

http::Response dashboard_page_handler();
http::Response dashboard_script_handler();
boost::asio::awaitable<http::Response> dashboard_data_handler(const AppState& state);

}  // namespace keelgard::server
