#pragma once
// The outbound client for plain http:// upstreams (local model servers, LAN
// servers): HTTP/1.1 on Asio and Beast, on the worker's own event loop, with
// a keep-alive pool per host and port. It answers exactly as the curl client
// does (the same time limits, error kinds, error texts and answer fields),
// at a fraction of its cost per request. One per worker thread; every
// exchange it starts lives on that thread. Cancelling the awaiting coroutine
// drops the exchange and closes its connection.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "http/client_settings.hpp"
#include "http/plain/exchange.hpp"
#include "http/upstream.hpp"

namespace keelgard::http::plain {

// An answer's body pulled as it arrives: each pull reads the socket at most
// once, so nothing is held beyond one read for a reader that does not pull.
// Destroying it before the end drops the exchange and closes its connection.
class PlainBodyStream final : public BodyStream {
 public:
  explicit PlainBodyStream(ExchangeHandle exchange) : exchange_(std::move(exchange)) {}

  boost::asio::awaitable<BodyChunk> next() override;
  // Bytes received but not yet pulled.
  std::size_t buffered_bytes() const;

 private:
  ExchangeHandle exchange_;
};

class PlainClient final : public Upstream {
 public:
  PlainClient(boost::asio::any_io_executor executor, ClientSettings settings);

  boost::asio::awaitable<UpstreamResult> send(std::string url, Headers headers, std::string body) override;
  boost::asio::awaitable<UpstreamResult> forward(ForwardedRequest request) override;

  // Exchanges started and not yet finished or dropped.
  std::size_t exchanges_in_flight() const { return context_->pool.exchanges_in_flight(); }

 private:
  boost::asio::awaitable<UpstreamResult> exchange(std::expected<OutgoingRequest, ClientError> request);

  std::shared_ptr<ClientContext> context_;
};

}  // namespace keelgard::http::plain
