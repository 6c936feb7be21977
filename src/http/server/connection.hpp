#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/server/serving.hpp"

namespace keelgard::http::server {

// Serves one accepted connection: the HTTP/2 connection preface selects
// HTTP/2 with prior knowledge, anything else is HTTP/1.1.
// `serving.load` counts the handlers the connection runs (its own slot is the
// caller's); while it waits for a request it is in `serving.idle`.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, const Serving& serving);

}  // namespace keelgard::http::server
