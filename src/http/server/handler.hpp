#pragma once
// What the protocol sessions hand requests to, and the limits they enforce.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "http/message.hpp"

namespace keelgard::http::server {

// Handles one request. Cancelled (through the coroutine's cancellation slot)
// when the client goes away before the response is complete.
using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

// What a request's route asks of the server, known from its method and
// (normal) path alone, before any of its body is read.
struct RouteTraits {
  // The handler takes the body as it arrives (`Request::body_source`) rather
  // than whole in `Request::body`. Such bodies are not held by the server and
  // have no `Limits::body_limit`: the handler bounds them.
  bool streams_body = false;
  // The handler answers at once from memory (health, statistics): it runs
  // even when `Limits::max_handlers` are running, so a supervisor's probe
  // never takes a busy server for a dead one.
  bool exempt_from_handler_limit = false;
};
using RouteTraitsRule = std::function<RouteTraits(std::string_view method, std::string_view path)>;

// Builds the handler of one worker; called once per worker at start, so each
// worker can hold its own per-thread resources (such as its outbound client).
using HandlerFactory = std::function<Handler(boost::asio::any_io_executor)>;

struct Limits {
  // The request head (or, between requests, the next one) must arrive within this time.
  std::chrono::seconds header_timeout{60};
  // Once the head is in, the body must arrive within this time.
  std::chrono::seconds body_timeout{300};
  // A single write to a client that does not read fails after this time.
  std::chrono::seconds write_timeout{300};
  // A request head larger than this, or with more fields, is refused (431)
  // before any route sees it.
  std::size_t header_limit = 64 * 1024;
  std::size_t header_count_limit = 100;
  std::size_t body_limit = 2 * 1024 * 1024;
  // Server-wide: connections open at once, and handlers running at once.
  std::size_t max_connections = 1024;
  std::size_t max_handlers = 512;
};

// The answer to a request refused because `Limits::max_handlers` are running.
inline Response overloaded_response() {
  return Response::with_body(503, "text/plain; charset=utf-8", "Too many requests in flight; try again shortly");
}

// The answer to a request whose head went past `Limits::header_limit` or
// `Limits::header_count_limit`, on every route alike.
inline Response head_too_large_response() {
  return Response::with_body(431, "text/plain; charset=utf-8", "Request header fields too large");
}

// Why a request whose body went past `Limits::body_limit` is refused, in
// every route's own error shape.
inline constexpr std::string_view kBodyTooLargeMessage = "Failed to buffer the request body: length limit exceeded";

// The answer to a request whose body went past `Limits::body_limit`, for
// handlers that need the body.
inline Response body_limit_response() {
  return Response::with_body(413, "text/plain; charset=utf-8", std::string(kBodyTooLargeMessage));
}

}  // namespace keelgard::http::server
