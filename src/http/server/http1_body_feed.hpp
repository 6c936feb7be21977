#pragma once
// The body of an HTTP/1.1 request whose handler takes it as it arrives: read
// from the connection into the request's pipe only while the handler wants
// more and the pipe has room, so the client is slowed to the pace of whoever
// consumes the body, and nothing of it is read before the handler asks.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/server/connection_deadline.hpp"
#include "http/server/disconnect_watch.hpp"
#include "http/server/request_body_pipe.hpp"

namespace keelgard::http::server {

enum class BodyFeedEnd {
  complete,     // the whole body is in the pipe
  client_gone,  // the connection closed or broke, or its time limit closed it
  malformed,    // the framing was broken: the connection cannot go on
};

// Reads the rest of the message `parser` has the head of into `pipe`. Time
// spent waiting on the client counts against `deadline`'s body phase, which
// starts afresh after every wait for the handler; a client owes nothing
// while the pipe is full. `expects_continue`: the client waits for "100
// Continue", sent when the handler first asks for the body.
boost::asio::awaitable<BodyFeedEnd> feed_request_body(
    boost::asio::ip::tcp::socket& socket, ClientInput& input,
    boost::beast::http::request_parser<boost::beast::http::buffer_body>& parser, RequestBodyPipe& pipe,
    bool expects_continue, ConnectionDeadline& deadline);

}  // namespace keelgard::http::server
