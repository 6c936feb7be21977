#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <boost/beast/core/flat_buffer.hpp>

#include "http/server/serving.hpp"

namespace keelgard::http::server {

// Serves HTTP/1.1 requests on one connection, one after the other, until the
// client closes it or an error ends it. `already_read` holds bytes taken off
// the socket while the protocol was sniffed.
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer already_read,
                                         const Serving& serving, IdleConnection& idle);

}  // namespace keelgard::http::server
