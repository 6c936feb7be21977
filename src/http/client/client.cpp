#include "http/client/client.hpp"

#include <curl/curl.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <mutex>

#include "http/client/curl_failure.hpp"
#include "http/client/curl_multi.hpp"
#include "http/client/transfer.hpp"
#include "http/client_failures.hpp"

namespace keelgard::http {
namespace {

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

ClientError unusable_client() {
  return ClientError{ClientErrorKind::builder, "builder error", {"the HTTP client could not be initialised"}};
}

// Waits for the transfer to move on. A cancelled wait means our own client
// went away: it ends the awaiting coroutine, which drops the transfer, with
// the error Asio gives cancelled operations, so no caller can mistake it for
// an upstream failure and log or count it.
boost::asio::awaitable<void> await_progress(Transfer& transfer) {
  const bool progressed = co_await transfer.wait_for_progress();
  if (!progressed) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return;
}

}  // namespace

// ---- Client ----

class ClientResponse::Impl {
 public:
  unsigned status = 0;
  Headers headers;
  std::unique_ptr<Transfer> transfer;  // null once the body has been taken
};

class Client::Impl {
 public:
  Impl(boost::asio::any_io_executor executor, ClientSettings settings)
      : multi(CurlMulti::create(std::move(executor), settings.idle_connection_lifetime, settings.on_idle)),
        settings(settings) {}

  std::shared_ptr<CurlMulti> multi;  // null when curl could not be initialised
  ClientSettings settings;
};

namespace {

// Waits for the answer's head (1xx skipped) and hands out the transfer with it.
boost::asio::awaitable<std::expected<ClientResponse, ClientError>> answer_head(std::unique_ptr<Transfer> transfer) {
  while (!transfer->head_complete() && !transfer->finished()) co_await await_progress(*transfer);
  // A transfer that failed after its head (a body cut off at once) still
  // answers with the head; the failure surfaces when the body is read.
  if (!transfer->head_complete()) co_return std::unexpected(*transfer->failure());
  auto impl = std::make_unique<ClientResponse::Impl>();
  impl->status = transfer->status();
  impl->headers = transfer->take_headers();
  impl->transfer = std::move(transfer);
  co_return ClientResponse(std::move(impl));
}

// A response as the attempt executors take it.
class ClientAnswer final : public UpstreamAnswer {
 public:
  explicit ClientAnswer(ClientResponse response) : response_(std::move(response)) {}

  unsigned status() const override { return response_.status(); }
  const Headers& headers() const override { return response_.headers(); }
  boost::asio::awaitable<std::expected<std::string, ClientError>> read_all() override { return response_.read_all(); }
  std::unique_ptr<BodyStream> body_stream() override { return response_.body_stream(); }

 private:
  ClientResponse response_;
};

}  // namespace

Client::Client(boost::asio::any_io_executor executor, ClientSettings settings) {
  initialise_curl_once();
  impl_ = std::make_unique<Impl>(std::move(executor), settings);
}

Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

boost::asio::awaitable<std::expected<ClientResponse, ClientError>> Client::post(std::string url, Headers headers,
                                                                               std::string body) {
  if (!impl_ || !impl_->multi) co_return std::unexpected(unusable_client());
  auto started = Transfer::start(impl_->multi, impl_->settings, std::move(url), headers, std::move(body));
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return co_await answer_head(std::move(*started));
}

boost::asio::awaitable<UpstreamResult> Client::send(std::string url, Headers headers, std::string body) {
  auto sent = co_await post(std::move(url), std::move(headers), std::move(body));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::make_unique<ClientAnswer>(std::move(*sent));
}

boost::asio::awaitable<UpstreamResult> Client::forward(ForwardedRequest request) {
  if (!impl_ || !impl_->multi) co_return std::unexpected(unusable_client());
  auto started = Transfer::start_forward(impl_->multi, impl_->settings, std::move(request.method),
                                         std::move(request.url), request.headers, std::move(request.body));
  if (!started) co_return std::unexpected(std::move(started.error()));
  auto answered = co_await answer_head(std::move(*started));
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  co_return std::make_unique<ClientAnswer>(std::move(*answered));
}

std::size_t Client::transfers_in_flight() const {
  return impl_ && impl_->multi ? impl_->multi->transfers_attached() : 0;
}

// ---- ClientResponse ----

ClientResponse::ClientResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientResponse::ClientResponse(ClientResponse&&) noexcept = default;
ClientResponse& ClientResponse::operator=(ClientResponse&&) noexcept = default;
ClientResponse::~ClientResponse() = default;

unsigned ClientResponse::status() const { return impl_->status; }
const Headers& ClientResponse::headers() const { return impl_->headers; }

boost::asio::awaitable<std::expected<std::string, ClientError>> ClientResponse::read_all() {
  std::unique_ptr<Transfer> transfer = std::move(impl_->transfer);
  if (!transfer) co_return std::unexpected(consumed_body());
  transfer->gather_whole_body();
  while (!transfer->finished()) co_await await_progress(*transfer);
  if (transfer->failure()) co_return std::unexpected(*transfer->failure());
  co_return transfer->take_whole_body();
}

std::unique_ptr<ClientBodyStream> ClientResponse::body_stream() {
  return std::make_unique<ClientBodyStream>(std::move(impl_->transfer));
}

// ---- ClientBodyStream ----

ClientBodyStream::ClientBodyStream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
ClientBodyStream::~ClientBodyStream() = default;

std::size_t ClientBodyStream::buffered_bytes() const { return transfer_ ? transfer_->buffered_bytes() : 0; }

boost::asio::awaitable<BodyChunk> ClientBodyStream::next() {
  if (!transfer_) co_return std::unexpected(consumed_body());
  while (true) {
    // Data that arrived before a failure is still handed out first.
    if (auto chunk = transfer_->take_chunk()) co_return std::move(chunk);
    if (transfer_->finished()) {
      if (transfer_->failure()) co_return std::unexpected(*transfer_->failure());
      co_return std::nullopt;
    }
    const bool progressed = co_await transfer_->wait_for_progress();
    if (!progressed) {
      transfer_.reset();  // the rest of the body is not wanted
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }
}

}  // namespace keelgard::http
