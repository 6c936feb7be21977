#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string_view>

#include "http/server/handler.hpp"
#include "http/server/server_load.hpp"

namespace keelgard::http::server {

// Serves HTTP/1.1 requests on one connection, one after the other, until the
// client closes it or an error ends it. `already_read` holds bytes taken off
// the socket while the protocol was sniffed.
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket socket, std::string_view already_read,
                                         const Handler& handler, const Limits& limits, ServerLoad& load);

}  // namespace keelgard::http::server
