/*
 * Plays scripted HTTP/1.1 answers on a loopback port so tests can decide what an upstream sends,
 * when it sends it and how it ends. One background thread runs the io_context; on it a coroutine
 * accepts connections and another per connection reads a request, records it, asks the responder
 * for a script and sends that. Test threads share the recorded requests, close flags, responder
 * and chunk permits with it under one mutex, while the counters are atomic. Blocking waits sleep
 * on one condition variable, notified after a request is recorded or a client is seen to leave.
 */
#include "fake_upstream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

namespace keelgard::testing {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Errors come back as the first element of a tuple, so a closed socket or a cancelled wait is an
// ordinary result here and not an exception.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kRequestBodyLimit = 64 * 1024 * 1024;

std::string status_line(unsigned status) {
  return fmt::format("HTTP/1.1 {} {}\r\n", status,
                     std::string_view(beast_http::obsolete_reason(beast_http::int_to_status(status))));
}

// Fields go out exactly as given, with no check, so a script can send a malformed head: the value
// "1\r\nno colon here" puts a second line without a colon on the wire.
std::string render_head(const Script& script) {
  std::string head;
  for (unsigned interim : script.informational) head += status_line(interim) + "\r\n";
  head += status_line(script.status);
  for (const auto& header : script.headers) head += fmt::format("{}: {}\r\n", header.name, header.value);
  if (script.framing == Framing::chunked) {
    head += "transfer-encoding: chunked\r\n";
  } else {
    // Chunks "ab" and "cde" announce 5 bytes, or 6 when the body is to be cut off, which leaves
    // the client waiting for a byte that never comes.
    std::size_t length = std::accumulate(script.chunks.begin(), script.chunks.end(), std::size_t{0},
                                         [](std::size_t sum, const std::string& chunk) { return sum + chunk.size(); });
    // A cut-off body announces one byte more than it will ever send.
    if (script.ending == Ending::cut_off) ++length;
    head += fmt::format("content-length: {}\r\n", length);
  }
  head += "\r\n";
  return head;
}

// Chunk sizes are hexadecimal: 26 bytes go out as "1a", a line end, the data and another line end.
std::string frame_chunk(const Script& script, const std::string& chunk) {
  if (script.framing == Framing::content_length) return chunk;
  return fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
}

}  // namespace

Script Script::json(unsigned status, std::string body) {
  return text(status, "application/json", std::move(body));
}

Script Script::text(unsigned status, std::string content_type, std::string body) {
  Script script;
  script.status = status;
  script.headers.push_back({"content-type", std::move(content_type)});
  script.chunks.push_back(std::move(body));
  return script;
}

// Chunked framing lets the stream go out without a length. The delay falls between events, so the
// first follows the head at once.
Script Script::event_stream(std::vector<std::string> events, std::chrono::milliseconds delay) {
  Script script;
  script.headers.push_back({"content-type", "text/event-stream"});
  script.chunks = std::move(events);
  script.framing = Framing::chunked;
  script.chunk_delay = delay;
  return script;
}

Script Script::silent() {
  Script script;
  script.answer = false;
  return script;
}

// The mutex guards the responder, the recorded requests, the close flags and the permits. The
// acceptor and the timer belong to the io thread once it runs, and io is declared first so that it
// outlives both.
struct FakeUpstream::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer gate{io};  // never expires; cancelled to wake chunk waiters
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable changed;
  Responder responder = [](const RecordedRequest&) { return Script{}; };
  std::vector<RecordedRequest> recorded;
  std::vector<bool> closed_by_client;  // one entry per accepted connection
  std::size_t chunk_permits = 0;
  std::atomic<std::size_t> chunks_sent{0};
  std::atomic<std::uint64_t> body_bytes_sent{0};
  std::atomic<std::uint64_t> request_body_bytes_received{0};
  std::atomic<bool> answer_at_head{false};

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket, std::size_t connection);
  asio::awaitable<std::optional<bool>> send(tcp::socket& socket, const Script& script);
  asio::awaitable<void> until_client_closes(tcp::socket& socket);
  asio::awaitable<void> drain(tcp::socket& socket);
  asio::awaitable<bool> take_chunk_permit();
  Script record(RecordedRequest request);
  void note_client_closed(std::size_t connection);
};

asio::awaitable<void> FakeUpstream::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) co_return;
    std::size_t connection = 0;
    {
      // The number is taken and the entry added under one lock, so a connection's number is always
      // its index in closed_by_client.
      std::lock_guard lock(mutex);
      connection = closed_by_client.size();
      closed_by_client.push_back(false);
    }
    asio::co_spawn(io, serve(std::move(socket), connection), asio::detached);
  }
}

// Serves requests on one connection until either side ends it. Leaving the loop by break means the
// client went away and is noted as such; the co_return inside is this server closing by its own
// choice and is not noted.
asio::awaitable<void> FakeUpstream::Impl::serve(tcp::socket socket, std::size_t connection) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    // A parser handles a single message, so each request gets a new one. The buffer stays outside
    // the loop because it may already hold the start of the next request.
    beast_http::request_parser<beast_http::string_body> parser;
    parser.body_limit(kRequestBodyLimit);
    boost::system::error_code read_error;
    std::size_t counted = 0;
    // Read once per request, so a switch made while a request is in progress cannot mix the two
    // ways of handling it.
    const bool at_head = answer_at_head.load();
    if (at_head) {
      auto [error, bytes] = co_await beast_http::async_read_header(socket, buffer, parser, kNoThrow);
      read_error = error;
    }
    // Reads in pieces so the byte counter moves while a body is still arriving. If the body grows
    // to 10 and then 25 bytes, the steps add 10 and 15.
    while (!at_head && !read_error && !parser.is_done()) {
      auto [error, bytes] = co_await beast_http::async_read_some(socket, buffer, parser, kNoThrow);
      read_error = error;
      const std::size_t body_size = parser.get().body().size();
      request_body_bytes_received += body_size - counted;
      counted = body_size;
    }
    // A client that closes between requests ends up here too, with an end-of-stream error.
    if (read_error) break;
    auto message = parser.release();
    RecordedRequest request{std::string(message.method_string()), std::string(message.target()), {},
                            std::move(message.body()), connection};
    for (const auto& field : message) request.headers.add(field.name_string(), field.value());
    const Script script = record(std::move(request));

    // While answering, watch for the client going away: it sends nothing
    // else on this connection until the answer is complete.
    bool keep_open = false;
    try {
      // The first of the two to finish cancels the other. Index 0 is the send result, index 1
      // means the client closed before the answer was complete.
      auto outcome = co_await (send(socket, script) || until_client_closes(socket));
      if (outcome.index() == 1) break;
      const std::optional<bool> sent = std::get<0>(outcome);
      if (!sent) break;  // a write failed: the client went away
      // After an answer at the head the connection is not reused, as unread body bytes would be
      // parsed as the next request.
      keep_open = *sent && !at_head;
    } catch (const std::exception&) {
      break;
    }
    if (at_head) {
      // The unread body still comes: taken and dropped until the client
      // closes (bounded), since a close now would reset the answer away.
      boost::system::error_code ignored;
      // Closing only the sending side tells the client the answer is over while its body can still
      // be received.
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      asio::steady_timer linger(io, kWaitLimit);
      co_await (drain(socket) || linger.async_wait(kNoThrow));
    }
    if (!keep_open) {
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      co_return;
    }
  }
  note_client_closed(connection);
}

// True: the connection stays open for the next request; nullopt: a write
// failed, so the client has gone away.
asio::awaitable<std::optional<bool>> FakeUpstream::Impl::send(tcp::socket& socket, const Script& script) {
  asio::steady_timer pause(io);
  if (!script.answer) {
    // This wait has no expiry. It ends when the client closes and serve cancels the send.
    pause.expires_at(asio::steady_timer::time_point::max());
    co_await pause.async_wait(kNoThrow);
    co_return false;
  }
  auto [head_error, head_bytes] = co_await asio::async_write(socket, asio::buffer(render_head(script)), kNoThrow);
  if (head_error) co_return std::nullopt;
  for (std::size_t i = 0; i < script.chunks.size(); ++i) {
    if (script.gated) {
      // The head has already gone out, so a gated script shows the client its status before any
      // chunk is released. Gating takes precedence over the chunk delay.
      if (!co_await take_chunk_permit()) co_return false;
    } else if (i > 0 && script.chunk_delay.count() > 0) {
      pause.expires_after(script.chunk_delay);
      co_await pause.async_wait(kNoThrow);
    }
    const std::string& chunk = script.chunks[i];
    // Counted before writing: the client may read a chunk before this write completes here.
    ++chunks_sent;
    // Counts payload only, without the chunk size lines.
    body_bytes_sent += chunk.size();
    // An empty piece would read as the last chunk; there is nothing to send anyway.
    if (!chunk.empty() || script.framing == Framing::content_length) {
      auto [error, bytes] = co_await asio::async_write(socket, asio::buffer(frame_chunk(script, chunk)), kNoThrow);
      if (error) co_return std::nullopt;
    }
  }
  switch (script.ending) {
    case Ending::complete:
      // With a content length the announced bytes have all been sent; a chunked body still needs
      // its closing zero chunk.
      if (script.framing == Framing::chunked) {
        auto [error, bytes] = co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), kNoThrow);
        if (error) co_return std::nullopt;
      }
      co_return true;
    // False makes serve close the connection, with the body one byte short or without its last
    // chunk.
    case Ending::cut_off: co_return false;
    case Ending::hold_open:
      // The body is left unfinished and the connection open until the client gives up.
      pause.expires_at(asio::steady_timer::time_point::max());
      co_await pause.async_wait(kNoThrow);
      co_return false;
  }
  co_return false;
}

asio::awaitable<void> FakeUpstream::Impl::drain(tcp::socket& socket) {
  std::array<char, 16 * 1024> dropped;
  for (;;) {
    auto [error, bytes] = co_await socket.async_read_some(asio::buffer(dropped), kNoThrow);
    if (error) co_return;
  }
}

asio::awaitable<void> FakeUpstream::Impl::until_client_closes(tcp::socket& socket) {
  // Readiness can be reported with nothing to read; a blocking receive would then stall the only
  // io thread and every connection with it.
  socket.non_blocking(true);
  for (;;) {
    auto [error] = co_await socket.async_wait(tcp::socket::wait_read, kNoThrow);
    if (error) co_return;  // cancelled because the answer finished first, or the socket broke
    char byte = 0;
    boost::system::error_code peek_error;
    // Peeking leaves the byte in the socket, so a next request sent early still reaches its parser
    // whole.
    const std::size_t peeked = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek_error);
    if (peek_error == asio::error::would_block) continue;
    if (peek_error || peeked == 0) co_return;
    // Early bytes of a next request: not a close. Wait until the answer is
    // done and this wait is cancelled.
    asio::steady_timer idle(io, asio::steady_timer::time_point::max());
    co_await idle.async_wait(kNoThrow);
    co_return;
  }
}

// Takes one permit or waits for one. Permits are checked before waiting, so those released early
// are not lost. A cancelled gate wakes all waiters: with two waiting and one permit released, one
// proceeds and the other waits again.
asio::awaitable<bool> FakeUpstream::Impl::take_chunk_permit() {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (chunk_permits > 0) {
        --chunk_permits;
        co_return true;
      }
    }
    auto [error] = co_await gate.async_wait(kNoThrow);
    if (error && error != asio::error::operation_aborted) co_return false;
    // A release and a cancelled send both end the wait with operation_aborted; only the
    // coroutine's cancellation state tells them apart.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return false;
  }
}

Script FakeUpstream::Impl::record(RecordedRequest request) {
  Responder respond;
  {
    std::lock_guard lock(mutex);
    recorded.push_back(request);
    // The responder is copied and called after the lock is gone, so it can be slow or call this
    // object's locking methods without a deadlock.
    respond = responder;
  }
  changed.notify_all();
  return respond(request);
}

void FakeUpstream::Impl::note_client_closed(std::size_t connection) {
  {
    std::lock_guard lock(mutex);
    closed_by_client.at(connection) = true;
  }
  changed.notify_all();
}

FakeUpstream::FakeUpstream() : FakeUpstream(0) {}

// Port 0 lets the system pick a free port, which port() reads back. The socket listens before the
// constructor returns, so clients can connect at once.
FakeUpstream::FakeUpstream(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Must be set before the thread starts: a gate that had already expired would complete each wait
  // immediately and make permit waiters spin.
  impl_->gate.expires_at(asio::steady_timer::time_point::max());
  // Queued before run() is called, since an io_context without work returns from run() at once.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Stops the loop without finishing open connections. The join has to come before impl_ is freed,
// because the thread uses it until run() returns.
FakeUpstream::~FakeUpstream() {
  impl_->io.stop();
  impl_->thread.join();
}

void FakeUpstream::respond_with(Responder responder) {
  // Takes effect with the next recorded request; an answer already under way keeps its own script.
  std::lock_guard lock(impl_->mutex);
  impl_->responder = std::move(responder);
}

void FakeUpstream::answer_at_head(bool at_head) { impl_->answer_at_head = at_head; }

void FakeUpstream::respond_with(Script script) {
  respond_with([script = std::move(script)](const RecordedRequest&) { return script; });
}

std::uint16_t FakeUpstream::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeUpstream::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port(), path);
}

std::vector<RecordedRequest> FakeUpstream::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::optional<RecordedRequest> FakeUpstream::wait_for_request(std::size_t index, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // Indexes count from 0 over the server's whole life, so a request recorded earlier is returned
  // without waiting.
  if (!impl_->changed.wait_for(lock, limit, [&] { return impl_->recorded.size() > index; })) return std::nullopt;
  return impl_->recorded[index];
}

::testing::AssertionResult FakeUpstream::wait_for_connection_closed(std::size_t connection,
                                                                    std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  const bool closed = impl_->changed.wait_for(lock, limit, [&] {
    // The size check covers a connection not accepted yet, which counts as still open.
    return impl_->closed_by_client.size() > connection && impl_->closed_by_client[connection];
  });
  if (closed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "connection " << connection << " was not closed by the client within "
                                       << limit.count() << " ms (" << impl_->closed_by_client.size()
                                       << " connections accepted)";
}

std::size_t FakeUpstream::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  // Entries are added on accept and not removed, so the size is the total ever accepted, closed
  // ones included.
  return impl_->closed_by_client.size();
}

void FakeUpstream::release_chunks(std::size_t count) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->chunk_permits += count;
  }
  // Timers are not thread-safe, so the cancel runs on the io thread. The permits are added first;
  // a woken waiter would otherwise find none and sleep again.
  asio::post(impl_->io, [impl = impl_.get()] { impl->gate.cancel(); });
}

std::size_t FakeUpstream::chunks_sent() const { return impl_->chunks_sent.load(); }

std::uint64_t FakeUpstream::body_bytes_sent() const { return impl_->body_bytes_sent.load(); }

std::uint64_t FakeUpstream::request_body_bytes_received() const { return impl_->request_body_bytes_received.load(); }

// Binds to a port the system picks and closes it again, so connections to it are refused as long
// as nothing else takes that port.
std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

}  // namespace keelgard::testing
