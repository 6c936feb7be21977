#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <boost/beast/core/flat_buffer.hpp>

#include "http/server/drain_notice.hpp"
#include "http/server/handler.hpp"
#include "http/server/server_load.hpp"

namespace keelgard::http::server {

// Serves HTTP/1.1 requests on one connection, one after the other, until the
// client closes it or an error ends it. `already_read` holds bytes taken off
// the socket while the protocol was sniffed. Once `drain` begins, an idle
// connection closes at once and a busy one after its answer (with
// "Connection: close").
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer already_read,
                                         const Handler& handler, const StreamedBodyRule& streams_body,
                                         const Limits& limits, ServerLoad& load, DrainNotice& drain);

}  // namespace keelgard::http::server
