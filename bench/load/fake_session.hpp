#pragma once
// One keep-alive HTTP/1.1 connection of the fake upstream: reads requests one
// after another and answers each chat completion with the fixed reply, or with
// a paced event stream when the body asks for one.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "stream_shape.hpp"

namespace keelgard::bench {

boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, StreamShape defaults);

}  // namespace keelgard::bench
