#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/server/drain_notice.hpp"
#include "http/server/handler.hpp"
#include "http/server/server_load.hpp"

namespace keelgard::http::server {

// Serves one accepted connection: the HTTP/2 connection preface selects
// HTTP/2 with prior knowledge, anything else is HTTP/1.1.
// `load` counts the handlers the connection runs (its own slot is the caller's);
// `drain` is the worker's notice of a shutdown.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, const Handler& handler,
                                              const StreamedBodyRule& streams_body, const Limits& limits,
                                              ServerLoad& load, DrainNotice& drain);

}  // namespace keelgard::http::server
