#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace keelgard::http::server {

// Completes only when the client has closed or broken the connection, so it
// can race a handler: whichever finishes first cancels the other. Bytes the
// client sends meanwhile (a pipelined request) are kept in `buffer`; after
// that the watch just waits to be cancelled.
boost::asio::awaitable<void> watch_for_disconnect(boost::asio::ip::tcp::socket& socket,
                                                  boost::beast::flat_buffer& buffer);

}  // namespace keelgard::http::server
