/*
 * Carries one HTTP request over a TCP connection, from getting the connection to handing out the
 * answer's body. until_head has to succeed before the body is read, since it sets up the reader
 * that the body is pulled through. The request may still be going out while the answer comes in,
 * so the sending and the reading side share the connection, the attempt number and the failure.
 * The first failure is latched, and closing the socket wakes a waiting read, whose coroutine then
 * reports that failure and not its own error.
 */
#include "http/plain/exchange.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

#include "http/awaitable_outcome.hpp"
#include "http/client_failures.hpp"
#include "http/plain/retry_rule.hpp"
#include "log/log.hpp"

namespace keelgard::http::plain {

namespace asio = boost::asio;
using asio::ip::tcp;
using log::Target;

namespace {

// curl's own connect time-out, which a setting of 0 leaves in force.
constexpr std::chrono::milliseconds kDefaultConnectTimeout{300'000};
// A head with no configured bound is still held to this much.
constexpr std::size_t kUnboundedHeadCap = 1024 * 1024;
// A pooled connection whose buffer grew for a large head gives the memory back.
constexpr std::size_t kKeptBufferCapacity = 4 * kReadSize;

// The view points into the buffer's own memory, so it must be used up before the buffer is
// changed.
std::string_view readable(const boost::beast::flat_buffer& buffer) {
  const auto bytes = buffer.data();
  return std::string_view(static_cast<const char*>(bytes.data()), bytes.size());
}

// Options curl sets on every connection it opens: no Nagle delay, TCP
// keep-alive probes; ours is also non-blocking for writes tried at once.
void tune(tcp::socket& socket, std::chrono::seconds keepalive) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.non_blocking(true, ignored);
  // Zero or less leaves keep-alive probes off.
  if (keepalive.count() <= 0) return;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int seconds = static_cast<int>(keepalive.count());
  (void)::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  (void)::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace

// Members are initialised in the order they are declared, so settings has to be declared before
// the members that read it, and connect_timeout before deadlines.
ClientContext::ClientContext(asio::any_io_executor executor_in, ClientSettings settings_in)
    : executor(std::move(executor_in)),
      settings(std::move(settings_in)),
      connect_timeout(settings.connect_timeout.count() > 0 ? settings.connect_timeout : kDefaultConnectTimeout),
      head_limits{settings.max_header_bytes != 0 ? settings.max_header_bytes : kUnboundedHeadCap,
                  settings.max_header_count},
      pool(executor, settings.idle_connection_lifetime, settings.on_idle),
      deadlines(executor, deadline_granularity(connect_timeout, settings.total_timeout)) {}

Exchange::Exchange(std::shared_ptr<ClientContext> context, OutgoingRequest request)
    : context_(std::move(context)), request_(std::move(request)), started_(Clock::now()),
      upload_end_(context_->executor) {
  const auto& settings = context_->settings;
  total_deadline_ = settings.total_timeout.count() > 0 ? started_ + settings.total_timeout : Clock::time_point::max();
  // Both limits run from started_, and the total one caps the other: a total of 5 s with a connect
  // limit of 300 s leaves 5 s to connect.
  connect_deadline_ = std::min(total_deadline_, started_ + context_->connect_timeout);
  if (request_.upload) upload_.emplace(request_.upload, request_.upload_length);
  // Comes last, because the destructor that takes the count back does not run if the constructor
  // throws.
  context_->pool.exchange_started();
}

Exchange::~Exchange() {
  close_connection();
  end_exchange();
}

Elapsed Exchange::elapsed(Clock::time_point now) const {
  return std::chrono::duration_cast<Elapsed>(now - started_);
}

asio::awaitable<std::optional<ClientError>> Exchange::until_head() {
  for (bool first = true;; first = false) {
    // The second pass always opens a new connection, as another pooled one could be just as stale.
    connection_ = first ? context_->pool.take(request_.where->pool_key) : nullptr;
    if (!connection_) {
      if (auto failed = co_await connect()) co_return fail(std::move(*failed));
    }
    bool send_again = false;
    // An error comes back unlatched where a second attempt may still make up for it; fail latches
    // it once there is none.
    auto failed = co_await send_and_read_head(send_again);
    if (!failed) co_return std::nullopt;
    if (!first || !send_again) co_return fail(std::move(*failed));
    KG_DEBUG(Target::http, "pooled connection to {} failed before any answer ({}); sending again on a new one",
             request_.where->pool_key, error_chain(*failed));
    // The next attempt runs the same upload_ again, so the old run has to be over first.
    co_await until_upload_ends();
    close_connection();
  }
}

asio::awaitable<std::optional<ClientError>> Exchange::connect() {
  connection_ = std::make_unique<Connection>(context_->executor);
  connection_->pool_key = request_.where->pool_key;
  deadline = connect_deadline_;
  context_->deadlines.watch(*this);
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code error;
  // A literal address needs no resolver.
  const auto address = asio::ip::make_address(request_.where->host, error);
  if (!error) {
    endpoints.emplace_back(address, request_.where->port);
  } else if (auto failed = co_await resolve(endpoints)) {
    co_return failed;
  }
  phase_ = TimedPhase::connecting;
  // Stands if there is no endpoint to try, so that an empty list ends as a failed connect.
  error = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    boost::system::error_code ignored;
    // A socket that failed to connect must be closed before it is opened again, perhaps for
    // another address family.
    connection_->socket.close(ignored);
    connection_->socket.open(endpoint.protocol(), error);
    if (error) continue;
    auto [connected] = co_await connection_->socket.async_connect(endpoint, kNoThrow);
    end_if_cancelled(co_await asio::this_coro::cancellation_state);
    // A time-out closes the socket and so also fails the connect. Without this test the loop would
    // go on to the next endpoint.
    if (failure_) co_return failure_;
    error = connected;
    if (!error) break;
  }
  if (error) co_return connect_refused(request_.url, *request_.where, elapsed());
  tune(connection_->socket, context_->settings.tcp_keepalive);
  co_return std::nullopt;
}

asio::awaitable<std::optional<ClientError>> Exchange::resolve(std::vector<tcp::endpoint>& endpoints) {
  phase_ = TimedPhase::resolving;
  // Kept in a member so that close_connection can cancel a lookup that is still running.
  resolver_.emplace(context_->executor);
  auto [error, results] =
      co_await resolver_->async_resolve(request_.where->host, std::to_string(request_.where->port), kNoThrow);
  resolver_.reset();
  end_if_cancelled(co_await asio::this_coro::cancellation_state);
  if (failure_) co_return failure_;
  if (error) co_return unresolved_host(request_.url, *request_.where);
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return std::nullopt;
}

asio::awaitable<std::optional<ClientError>> Exchange::send_and_read_head(bool& send_again) {
  // Handlers left over from an earlier attempt compare this number and do nothing.
  ++attempt_;
  phase_ = TimedPhase::answering;
  deadline = total_deadline_;
  context_->deadlines.watch(*this);
  reader_.emplace(context_->head_limits, request_.answer_without_body);
  send_error_ = {};
  upload_done_ = false;
  upload_stopped_ = false;
  // Sending is only started here. Reading begins at once, as an answer may come before the whole
  // body is out.
  begin_upload();
  for (;;) {
    connection_->buffer.consume(reader_->take_head(readable(connection_->buffer)));
    if (reader_->head_complete()) break;
    if (failure_) co_return failure_;
    if (const auto fault = reader_->fault()) co_return answer_failed(request_.url, *fault);
    const auto error = co_await read_more();
    end_if_cancelled(co_await asio::this_coro::cancellation_state);
    if (failure_) co_return failure_;
    if (error == asio::error::eof) {
      reader_->end_of_stream();
      // A connection that ended without the reader finding a fault counts as an empty reply, the
      // one kind of ending treated as a broken connection here.
      const AnswerFault fault = reader_->fault().value_or(AnswerFault{FaultKind::empty_reply, {}});
      const bool broke = fault.kind == FaultKind::empty_reply;
      send_again = worth_sending_again(broke);
      // If sending had failed as well, that error is reported, being the earlier sign of trouble.
      if (broke && send_error_) co_return send_failed(request_.url, send_error_);
      co_return answer_failed(request_.url, fault);
    }
    if (error) {
      send_again = worth_sending_again(true);
      co_return send_error_ ? send_failed(request_.url, send_error_) : receive_failed(request_.url, error, false);
    }
  }
  answer_head_arrived();
  co_return std::nullopt;
}

bool Exchange::worth_sending_again(bool connection_broke) const {
  return send_again_on_fresh_connection(AttemptEnd{.reused_connection = connection_->reused,
                                                   .answer_byte = reader_->any_byte(),
                                                   .connection_broke = connection_broke,
                                                   .first_attempt = attempt_ == 1,
                                                   .replayable = !upload_ || upload_->replayable()});
}

asio::awaitable<boost::system::error_code> Exchange::read_more() {
  auto& buffer = connection_->buffer;
  auto [error, size] = co_await connection_->socket.async_read_some(buffer.prepare(kReadSize), kNoThrow);
  // After an error the size is 0 and the buffer stays as it was.
  buffer.commit(size);
  co_return error;
}

// Called after each wait of the reading coroutine, before the outcome is judged. The connection
// and the exchange count are given back before the throw unwinds the coroutine.
void Exchange::end_if_cancelled(asio::cancellation_state state) {
  if (state.cancelled() == asio::cancellation_type::none) return;
  abandon();
  throw boost::system::system_error(asio::error::operation_aborted);
}

void Exchange::answer_head_arrived() {
  phase_ = TimedPhase::reading_body;
  if (reader_->head().dropped_fields() > 0) warn_dropped_fields(request_.url, reader_->head());
  // Once a head has arrived there is no second attempt, so nothing needs keeping for one.
  if (upload_) upload_->stop_keeping();
  // An error answer before the whole body went out: the rest is not sent,
  // and the connection is closed after the answer, as curl does.
  if (!upload_done_ && reader_->status() >= 300) stop_upload();
}

// Appends to `out` and returns as soon as it has grown. If the last bytes also complete the body,
// this call returns data and the next one returns end.
asio::awaitable<Exchange::Pulled> Exchange::pull(std::string& out) {
  const std::size_t before = out.size();
  for (;;) {
    if (!answer_finished_ && connection_) {
      // Uses up what is buffered before any read, since the first body bytes often arrive together
      // with the head.
      connection_->buffer.consume(reader_->take_body(readable(connection_->buffer), out));
      if (reader_->done()) finish_answer();
    }
    // Bytes that came before a failure are handed out first.
    if (out.size() > before) co_return Pulled::data;
    if (answer_finished_) co_return Pulled::end;
    if (failure_) co_return Pulled::failed;
    if (const auto fault = reader_->fault()) {
      (void)fail(answer_failed(request_.url, *fault));
      co_return Pulled::failed;
    }
    const auto error = co_await read_more();
    end_if_cancelled(co_await asio::this_coro::cancellation_state);
    // Goes round once more, so that bytes already buffered are handed out before the failure.
    if (failure_) continue;
    if (error == asio::error::eof) {
      // The next round sees the result: a body read until the close is now done, any other has a
      // fault.
      reader_->end_of_stream();
    } else if (error) {
      (void)fail(receive_failed(request_.url, error, true));
    }
  }
}

asio::awaitable<BodyChunk> Exchange::next_piece() {
  std::string piece;
  const Pulled pulled = co_await pull(piece);
  // A piece is never empty, because data is reported only when the string grew; the empty optional
  // alone means the end.
  if (pulled == Pulled::data) co_return std::optional<std::string>(std::move(piece));
  if (pulled == Pulled::end) co_return std::optional<std::string>();
  co_return std::unexpected(*failure_);
}

asio::awaitable<std::expected<std::string, ClientError>> Exchange::read_whole() {
  const std::size_t limit = context_->settings.max_whole_body;
  std::string body;
  for (;;) {
    const Pulled pulled = co_await pull(body);
    if (pulled == Pulled::failed) co_return std::unexpected(*failure_);
    // A whole body past the limit is given up, and the memory it had freed.
    if (limit != 0 && body.size() > limit) {
      std::string().swap(body);
      co_return std::unexpected(fail(oversized_body(request_.url, limit)));
    }
    if (pulled == Pulled::end) co_return body;
  }
}

std::size_t Exchange::buffered_bytes() const {
  return connection_ && !answer_finished_ ? connection_->buffer.size() : 0;
}

void Exchange::begin_upload() {
  if (upload_) stream_upload();
  else write_whole_body();
}

void Exchange::write_whole_body() {
  // The socket is non-blocking, so this write takes what fits and then fails with would_block
  // instead of holding up the executor's thread.
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(request_.head), asio::buffer(request_.body)};
  boost::system::error_code error;
  // Most requests fit the socket's buffer and go out here, with no handler to run.
  const std::size_t written = asio::write(connection_->socket, buffers, error);
  if (!error) {
    upload_done_ = true;
    return;
  }
  if (error != asio::error::would_block && error != asio::error::try_again) {
    // Only noted, as the upstream may have answered before it closed. The reading side reports it
    // if no answer comes.
    send_error_ = error;
    return;
  }
  const std::size_t head_size = request_.head.size();
  // With a head of 200 bytes, 150 written leaves 50 of the head and the whole body; 500 written
  // leaves the body from byte 300.
  const std::array<asio::const_buffer, 2> rest =
      written < head_size
          ? std::array<asio::const_buffer, 2>{asio::buffer(request_.head) + written, asio::buffer(request_.body)}
          : std::array<asio::const_buffer, 2>{asio::buffer(request_.body) + (written - head_size), asio::const_buffer()};
  asio::async_write(connection_->socket, rest,
                    [self = shared_from_this(), attempt = attempt_](boost::system::error_code ec, std::size_t) {
                      if (attempt != self->attempt_ || self->ended_) return;
                      if (ec) self->send_error_ = ec;
                      else self->upload_done_ = true;
                    });
}

void Exchange::stream_upload() {
  // Set before the coroutine is spawned, so that a wait for the upload's end cannot miss one that
  // has yet to run.
  upload_running_ = true;
  asio::co_spawn(context_->executor, upload_body(shared_from_this(), attempt_),
                 asio::bind_cancellation_slot(upload_cancel_.slot(), asio::detached));
}

asio::awaitable<void> Exchange::upload_body(std::shared_ptr<Exchange> self, unsigned attempt) {
  // The outcome that stands if the run is cancelled and throws.
  SourceUpload::Outcome outcome{SourceUpload::End::write_failed, asio::error::operation_aborted};
  try {
    outcome = co_await self->upload_->run(self->connection_->socket, self->request_.head);
  } catch (const boost::system::system_error&) {
    // cancelled: the exchange stopped the upload or is over
  }
  // Cleared before the timer is cancelled, because the waiter it wakes tests this flag.
  self->upload_running_ = false;
  self->upload_end_.cancel();
  self->upload_ended(attempt, outcome);
}

void Exchange::upload_ended(unsigned attempt, const SourceUpload::Outcome& outcome) {
  if (attempt != attempt_ || ended_) return;
  switch (outcome.end) {
    case SourceUpload::End::sent: upload_done_ = true; break;
    case SourceUpload::End::write_failed:
      // An upload stopped on purpose ends with an error too, which must not pass for a failed
      // send.
      if (!upload_stopped_) send_error_ = outcome.error;
      break;
    case SourceUpload::End::source_failed:
      latch(broken_upload(request_.url));
      // Wakes the reading side, which finds the latched failure.
      close_connection();
      break;
  }
}

asio::awaitable<void> Exchange::until_upload_ends() {
  while (upload_running_) {
    close_connection();
    // Never expires by itself; the end of upload_body cancels the wait.
    upload_end_.expires_at(Clock::time_point::max());
    (void)co_await upload_end_.async_wait(kNoThrow);
    end_if_cancelled(co_await asio::this_coro::cancellation_state);
  }
}

void Exchange::stop_upload() {
  if (upload_done_ || upload_stopped_) return;
  upload_stopped_ = true;
  if (upload_running_) upload_cancel_.emit(asio::cancellation_type::terminal);
  boost::system::error_code ignored;
  // Closes the sending half only, so the rest of the answer can still be read.
  connection_->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void Exchange::finish_answer() {
  answer_finished_ = true;
  unwatch();
  // Leftover bytes would be taken for the start of the next answer, and a request not sent in full
  // would run into the next one.
  const bool reusable = !failure_ && upload_done_ && !upload_stopped_ && reader_->keeps_connection() &&
                        connection_->buffer.size() == 0;
  if (reusable) {
    if (connection_->buffer.capacity() > kKeptBufferCapacity) connection_->buffer.shrink_to_fit();
    // connection_ is null from here on, which is why pull and buffered_bytes test it.
    context_->pool.park(std::move(connection_));
  } else {
    close_connection();
  }
  end_exchange();
}

void Exchange::latch(ClientError error) {
  // The first failure wins; later ones are mostly the effect of closing the socket.
  if (failure_) return;
  KG_DEBUG(Target::http, "transfer failed: {}", error_chain(error));
  failure_ = std::move(error);
}

ClientError Exchange::fail(ClientError error) {
  latch(std::move(error));
  abandon();
  // May be an earlier failure than the one passed in.
  return *failure_;
}

void Exchange::abandon() {
  if (ended_) return;
  close_connection();
  unwatch();
  end_exchange();
}

// Whatever the connection was doing ends with it, a streamed upload too.
void Exchange::close_connection() {
  if (upload_running_) upload_cancel_.emit(asio::cancellation_type::terminal);
  boost::system::error_code ignored;
  // Closed but not destroyed, since a pending read still refers to the buffer and a running upload
  // to the socket.
  if (connection_) connection_->socket.close(ignored);
  if (resolver_) resolver_->cancel();
}

void Exchange::end_exchange() {
  // Reached from several paths, but the pool may count the end only once.
  if (ended_) return;
  ended_ = true;
  context_->pool.exchange_ended();
}

void Exchange::expire(Clock::time_point now) {
  TimeoutFacts facts;
  facts.phase = phase_;
  // Tells which limit ran out while connecting: true only if the connect limit was the shorter
  // one.
  facts.connect_limit = connect_deadline_ < total_deadline_;
  facts.elapsed = elapsed(now);
  if (reader_) {
    facts.body_received = reader_->body_received();
    facts.body_announced = reader_->body_announced();
  }
  latch(timed_out(request_.url, *request_.where, facts));
  // The exchange is not ended here. Closing makes the pending wait return, and its coroutine then
  // finds the latched failure.
  close_connection();
}

}  // namespace keelgard::http::plain
