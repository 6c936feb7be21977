#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <boost/beast/core/flat_buffer.hpp>

#include "http/server/serving.hpp"

namespace keelgard::http::server {

// Serves one HTTP/2 connection (prior knowledge, no TLS): every stream runs
// its handler as a task of its own; a stream reset by the client cancels its
// handler. `already_read` holds the bytes taken while sniffing the protocol.
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer already_read,
                                         const Serving& serving, IdleConnection& idle);

}  // namespace keelgard::http::server
