#pragma once
// All the request paths see of an outbound HTTP client: post a body, or pass
// a request on as its client sent it, then read the answer whole or pull its
// body chunk by chunk. Failures are values of the client's error kinds; a
// cancelled wait (the client of our own request went away) ends the awaiting
// coroutine with operation_aborted, as every cancelled Asio operation does.
// The curl client (`http::Client`) and the plain HTTP/1.1 client
// (`http::plain::PlainClient`) are two; the worker holds a chooser between them.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "http/body_source.hpp"
#include "http/client_error.hpp"
#include "http/message.hpp"

namespace keelgard::http {

// An answer whose head has arrived. Its body is read with `read_all` or
// pulled with `body_stream`: one of the two, once. Dropped unread, it drops
// its transfer.
class UpstreamAnswer {
 public:
  virtual ~UpstreamAnswer() = default;

  virtual unsigned status() const = 0;
  virtual const Headers& headers() const = 0;
  virtual boost::asio::awaitable<std::expected<std::string, ClientError>> read_all() = 0;
  virtual std::unique_ptr<BodyStream> body_stream() = 0;
};

using UpstreamResult = std::expected<std::unique_ptr<UpstreamAnswer>, ClientError>;

// A request passed on as the caller's own client sent it.
struct ForwardedRequest {
  std::string method;
  std::string url;
  Headers headers;                    // sent as given (plus Host and the body's framing)
  std::shared_ptr<BodySource> body;  // read as it arrives; null: no body
};

class Upstream {
 public:
  virtual ~Upstream() = default;

  // POSTs `body` to `url` with exactly `headers` (plus what the framing
  // needs) and completes when the answer's head has arrived.
  virtual boost::asio::awaitable<UpstreamResult> send(std::string url, Headers headers, std::string body) = 0;

  // Sends `request` with its method as it is, its body uploaded as the
  // source yields it (Content-Length when the source knows its length,
  // chunked otherwise), and completes like `send` when the answer's head
  // has arrived. A body source that fails aborts the transfer: a request
  // error, unless the answer's head came first (then the body read fails).
  virtual boost::asio::awaitable<UpstreamResult> forward(ForwardedRequest request) = 0;
};

}  // namespace keelgard::http
