#pragma once
// Outbound HTTP client: libcurl's multi interface driven by one Asio
// io_context. One Client per worker thread; every transfer it starts lives on
// that thread. Cancelling the awaiting coroutine (its cancellation slot)
// removes the transfer.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "http/client_error.hpp"
#include "http/client_settings.hpp"
#include "http/message.hpp"
#include "http/upstream.hpp"

namespace keelgard::http {

class Transfer;

// A response body pulled chunk by chunk as it arrives. Destroying it before
// the end drops the transfer and closes its connection.
class ClientBodyStream final : public BodyStream {
 public:
  explicit ClientBodyStream(std::unique_ptr<Transfer> transfer);
  ~ClientBodyStream() override;

  boost::asio::awaitable<BodyChunk> next() override;
  // Bytes received but not yet pulled.
  std::size_t buffered_bytes() const;

 private:
  std::unique_ptr<Transfer> transfer_;
};

// The head of a response; the body is read with `read_all` or pulled with
// `body_stream` (exactly one of the two, once). Dropping it unread drops the
// transfer and closes its connection.
class ClientResponse {
 public:
  class Impl;
  explicit ClientResponse(std::unique_ptr<Impl> impl);
  ClientResponse(ClientResponse&&) noexcept;
  ClientResponse& operator=(ClientResponse&&) noexcept;
  ~ClientResponse();

  unsigned status() const;
  const Headers& headers() const;

  boost::asio::awaitable<std::expected<std::string, ClientError>> read_all();
  std::unique_ptr<ClientBodyStream> body_stream();

 private:
  std::unique_ptr<Impl> impl_;
};

class Client final : public Upstream {
 public:
  class Impl;
  Client(boost::asio::any_io_executor executor, ClientSettings settings);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client() override;

  // POSTs `body` to `url` with exactly `headers` (plus Host and Content-Length)
  // and completes when the response head has arrived (1xx skipped). Every
  // failure is a value, an invalid URL or header included. A cancelled wait
  // drops the transfer and ends the awaiting coroutine with operation_aborted,
  // as every cancelled Asio operation does; so do `read_all` and `next`.
  boost::asio::awaitable<std::expected<ClientResponse, ClientError>> post(std::string url, Headers headers,
                                                                         std::string body);
  // `post` as the attempt executors see it.
  boost::asio::awaitable<UpstreamResult> send(std::string url, Headers headers, std::string body) override;

  // `Upstream::forward`: the request as its client sent it, with its body
  // uploaded as it arrives.
  boost::asio::awaitable<UpstreamResult> forward(ForwardedRequest request) override;
  // Transfers started and not yet finished or dropped.
  std::size_t transfers_in_flight() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace keelgard::http
