#pragma once
// One request of the plain client, from its connection to its answer's last
// byte: it takes a pooled connection (or opens one), writes the request while
// reading the answer's head, then reads the body when the caller pulls it,
// never further. A finished answer gives its connection back to the pool if
// it can carry another request; anything else closes it. Time limits are kept
// by the client's deadline watch; a pooled connection found dead before any
// answer byte is replaced once (retry_rule.hpp).
//
// Asynchronous work on the exchange (a write in flight, a streamed upload)
// holds it by shared pointer; its caller holds it through an ExchangeHandle,
// whose end abandons an unfinished exchange.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/client_error.hpp"
#include "http/client_settings.hpp"
#include "http/message.hpp"
#include "http/plain/answer_reader.hpp"
#include "http/plain/connection.hpp"
#include "http/plain/connection_pool.hpp"
#include "http/plain/deadline_watch.hpp"
#include "http/plain/plain_failures.hpp"
#include "http/plain/request_writer.hpp"
#include "http/plain/source_upload.hpp"

namespace keelgard::http::plain {

// What a plain client's exchanges share.
struct ClientContext {
  ClientContext(boost::asio::any_io_executor executor, ClientSettings settings);

  boost::asio::any_io_executor executor;
  ClientSettings settings;
  std::chrono::milliseconds connect_timeout;  // the settings' own, or curl's default for 0
  HeadLimits head_limits;
  PlainUrlCache urls;
  ConnectionPool pool;
  DeadlineWatch deadlines;
};

class Exchange final : public std::enable_shared_from_this<Exchange>, public DeadlineWatch::Entry {
 public:
  using Clock = std::chrono::steady_clock;

  Exchange(std::shared_ptr<ClientContext> context, OutgoingRequest request);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  // Sends the request and reads until the answer's final head is in (1xx
  // skipped); nullopt when it is. A cancelled wait abandons the exchange and
  // ends the coroutine with operation_aborted.
  boost::asio::awaitable<std::optional<ClientError>> until_head();

  unsigned status() const { return reader_->status(); }
  Headers take_headers() { return reader_->take_headers(); }

  // The body's bytes that came with the next read (or were read already),
  // the end, or the failure that ended the body. Cancelled: as until_head.
  boost::asio::awaitable<BodyChunk> next_piece();
  // The whole body, within the settings' bound.
  boost::asio::awaitable<std::expected<std::string, ClientError>> read_whole();
  // Bytes read and not yet handed out.
  std::size_t buffered_bytes() const;

  // The caller let go: an unfinished exchange closes its connection.
  void abandon();

 private:
  enum class Pulled { data, end, failed };

  boost::asio::awaitable<std::optional<ClientError>> connect();
  boost::asio::awaitable<std::optional<ClientError>> resolve(std::vector<boost::asio::ip::tcp::endpoint>& endpoints);
  boost::asio::awaitable<std::optional<ClientError>> send_and_read_head(bool& send_again);
  boost::asio::awaitable<boost::system::error_code> read_more();
  boost::asio::awaitable<Pulled> pull(std::string& out);
  boost::asio::awaitable<void> until_upload_ends();
  // A cancelled coroutine (our own client went away) drops the exchange.
  void end_if_cancelled(boost::asio::cancellation_state state);
  static boost::asio::awaitable<void> upload_body(std::shared_ptr<Exchange> self, unsigned attempt);

  void begin_upload();
  void write_whole_body();
  void stream_upload();
  void upload_ended(unsigned attempt, const SourceUpload::Outcome& outcome);
  void stop_upload();
  bool worth_sending_again(bool connection_broke) const;
  void answer_head_arrived();
  void finish_answer();
  ClientError fail(ClientError error);
  void latch(ClientError error);
  void close_connection();
  void end_exchange();
  void expire(Clock::time_point now) override;
  Elapsed elapsed(Clock::time_point now = Clock::now()) const;

  std::shared_ptr<ClientContext> context_;
  OutgoingRequest request_;
  Clock::time_point started_;
  Clock::time_point total_deadline_;
  Clock::time_point connect_deadline_;
  std::unique_ptr<Connection> connection_;
  std::optional<boost::asio::ip::tcp::resolver> resolver_;
  std::optional<AnswerReader> reader_;
  std::optional<SourceUpload> upload_;
  TimedPhase phase_ = TimedPhase::connecting;
  unsigned attempt_ = 0;
  boost::system::error_code send_error_;  // a write of this attempt failed
  bool upload_done_ = false;
  bool upload_stopped_ = false;
  bool upload_running_ = false;
  boost::asio::cancellation_signal upload_cancel_;
  boost::asio::steady_timer upload_end_;  // woken when a streamed upload ends
  std::optional<ClientError> failure_;    // the exchange failed for good
  bool answer_finished_ = false;
  bool ended_ = false;
};

// The caller's hold on an exchange: letting go of it abandons the exchange.
class ExchangeHandle {
 public:
  explicit ExchangeHandle(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  ExchangeHandle(ExchangeHandle&&) noexcept = default;
  ExchangeHandle& operator=(ExchangeHandle&& other) noexcept {
    if (this != &other) {
      release();
      exchange_ = std::move(other.exchange_);
    }
    return *this;
  }
  ~ExchangeHandle() { release(); }

  Exchange* operator->() const { return exchange_.get(); }
  explicit operator bool() const { return exchange_ != nullptr; }

 private:
  void release() {
    if (exchange_) exchange_->abandon();
    exchange_.reset();
  }

  std::shared_ptr<Exchange> exchange_;
};

}  // namespace keelgard::http::plain
