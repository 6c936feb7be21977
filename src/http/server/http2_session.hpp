#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <boost/beast/core/flat_buffer.hpp>

#include "http/server/drain_notice.hpp"
#include "http/server/handler.hpp"
#include "http/server/server_load.hpp"

namespace keelgard::http::server {

// Serves one HTTP/2 connection (prior knowledge, no TLS): every stream runs
// its handler as a task of its own; a stream reset by the client cancels its
// handler. `already_read` holds the bytes taken while sniffing the protocol.
// Once `drain` begins, the connection sends GOAWAY, finishes the streams it
// has taken and closes.
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer already_read,
                                         const Handler& handler, const StreamedBodyRule& streams_body,
                                         const Limits& limits, ServerLoad& load, DrainNotice& drain);

}  // namespace keelgard::http::server
