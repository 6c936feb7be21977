#pragma once
// Outbound HTTP client: libcurl's multi interface driven by one Asio
// io_context. One Client per worker thread; every transfer it starts lives on
// that thread. Cancelling the awaiting coroutine (its cancellation slot)
// removes the transfer.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "http/client_error.hpp"
#include "http/message.hpp"
#include "http/upstream.hpp"

namespace keelgard::http {

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};  // 0 = library default
  std::chrono::milliseconds total_timeout{120'000};   // from sending until the whole body is read; 0 = none
  // A pooled connection unused this long is closed. Once the whole client has
  // carried no transfer for this long, its pool and kept handles are let go
  // and `on_idle` runs (on the client's executor).
  std::chrono::milliseconds idle_connection_lifetime{30'000};
  std::chrono::seconds tcp_keepalive{15};
  // A body read whole (`read_all`) larger than this fails as a body error
  // without being held; 0 = no limit. Streamed bodies are never held whole.
  std::size_t max_whole_body = 0;
  // An answer head past either bound fails the transfer at once as an
  // upstream error and closes its connection; 0 = no limit.
  std::size_t max_header_bytes = 0;
  std::size_t max_header_count = 0;
  std::function<void()> on_idle;
};

// A streamed body buffers at most this much (plus one network read of up to
// 16 KiB) for a reader that does not keep up; beyond it the transfer pauses.
inline constexpr std::size_t kBodyBufferLimit = 64 * 1024;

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

// A request passed on as the caller's own client sent it.
struct ForwardedRequest {
  std::string method;
  std::string url;
  Headers headers;                    // sent as given (plus Host and the body's framing)
  std::shared_ptr<BodySource> body;  // read as it arrives; null: no body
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

  // Sends `request` with its method as it is, its body uploaded as the
  // source yields it (Content-Length when the source knows its length,
  // chunked otherwise), and completes like `post` when the answer's head
  // has arrived. A body source that fails aborts the transfer: a request
  // error, unless the answer's head came first (then the body read fails).
  boost::asio::awaitable<std::expected<ClientResponse, ClientError>> forward(ForwardedRequest request);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace keelgard::http
