/*
 * Runs a request as an exchange and wraps its answer for the caller. A request that could not be
 * built fails before an exchange exists; otherwise the exchange is awaited up to its head, and its
 * handle moves into the answer, then into whichever body reader is chosen. Whoever holds the
 * handle owns the connection's fate.
 */
#include "http/plain/plain_client.hpp"

#include "http/client_failures.hpp"

namespace keelgard::http::plain {
namespace {

class PlainAnswer final : public UpstreamAnswer {
 public:
  // The handle is declared first and so initialised first; status and headers are then taken out
  // of it, which keeps them readable after the body has moved on.
  explicit PlainAnswer(ExchangeHandle exchange)
      : exchange_(std::move(exchange)), status_(exchange_->status()), headers_(exchange_->take_headers()) {}

  unsigned status() const override { return status_; }
  const Headers& headers() const override { return headers_; }

  boost::asio::awaitable<std::expected<std::string, ClientError>> read_all() override {
    if (!exchange_) co_return std::unexpected(consumed_body());
    // Moving the handle into this coroutine empties the member, so a second read gets
    // consumed_body, and a cancelled read drops the exchange with the coroutine's frame.
    const ExchangeHandle exchange = std::move(exchange_);
    co_return co_await exchange->read_whole();
  }

  std::unique_ptr<BodyStream> body_stream() override {
    // After the body was taken this passes on an empty handle, and the stream's next() reports
    // consumed_body.
    return std::make_unique<PlainBodyStream>(std::move(exchange_));
  }

 private:
  ExchangeHandle exchange_;
  unsigned status_;
  Headers headers_;
};

}  // namespace

boost::asio::awaitable<BodyChunk> PlainBodyStream::next() {
  if (!exchange_) co_return std::unexpected(consumed_body());
  co_return co_await exchange_->next_piece();
}

std::size_t PlainBodyStream::buffered_bytes() const { return exchange_ ? exchange_->buffered_bytes() : 0; }

PlainClient::PlainClient(boost::asio::any_io_executor executor, ClientSettings settings)
    : context_(std::make_shared<ClientContext>(std::move(executor), std::move(settings))) {}

boost::asio::awaitable<UpstreamResult> PlainClient::send(std::string url, Headers headers, std::string body) {
  return exchange(post_request(context_->urls, std::move(url), headers, std::move(body)));
}

boost::asio::awaitable<UpstreamResult> PlainClient::forward(ForwardedRequest request) {
  return exchange(forwarded_request(context_->urls, std::move(request)));
}

boost::asio::awaitable<UpstreamResult> PlainClient::exchange(std::expected<OutgoingRequest, ClientError> request) {
  if (!request) co_return std::unexpected(std::move(request.error()));
  ExchangeHandle exchange(std::make_shared<Exchange>(context_, std::move(*request)));
  // On failure or cancellation the local handle is destroyed, which abandons the exchange.
  if (auto failed = co_await exchange->until_head()) co_return std::unexpected(std::move(*failed));
  co_return std::make_unique<PlainAnswer>(std::move(exchange));
}

}  // namespace keelgard::http::plain
