#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace keelgard::http::server {

// What a session knows about its client's side of the connection.
struct ClientInput {
  boost::beast::flat_buffer buffer;  // read but not yet parsed (a pipelined request)
  bool ended = false;                // the client closed or broke its side
};

// Completes only when the client has closed or broken the connection, so it
// can race a handler: whichever finishes first cancels the other. Bytes the
// client sends meanwhile (a pipelined request) are kept in `input.buffer`;
// after that the watch just waits to be cancelled. The end of input is
// recorded in `input.ended` even when the handler wins the race, because the
// socket reports it only once.
boost::asio::awaitable<void> watch_for_disconnect(boost::asio::ip::tcp::socket& socket, ClientInput& input);

// The same, for a watch that lasts a whole streamed response: it goes on
// watching after bytes arrive, keeping them as above up to the same bound.
boost::asio::awaitable<void> watch_until_disconnect(boost::asio::ip::tcp::socket& socket, ClientInput& input);

}  // namespace keelgard::http::server
