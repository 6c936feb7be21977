#pragma once
// All the attempt executors see of an outbound HTTP client: post a body,
// then read the answer whole or pull its body chunk by chunk. Failures are
// values of the client's error kinds; a cancelled wait (the client of our
// own request went away) ends the awaiting coroutine with
// operation_aborted, as every cancelled Asio operation does. The curl
// client (`http::Client`) is one; any other client answers the same way.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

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

class Upstream {
 public:
  virtual ~Upstream() = default;

  // POSTs `body` to `url` with exactly `headers` (plus what the framing
  // needs) and completes when the answer's head has arrived.
  virtual boost::asio::awaitable<UpstreamResult> send(std::string url, Headers headers, std::string body) = 0;
};

}  // namespace keelgard::http
