#pragma once
// The route table behind the cross-origin layer.

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "http/message.hpp"
#include "http/server/handler.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

// Runs one request on the state in force when it starts.
boost::asio::awaitable<http::Response> route_request(Worker& worker, http::Request request);

// What the server must know of a route before it reads the body: the
// pass-through routes take their bodies as they arrive (they are never held),
// and the routes answered from memory run even at the in-flight limit.
http::server::RouteTraits route_traits(std::string_view method, std::string_view path);

}  // namespace keelgard::server
