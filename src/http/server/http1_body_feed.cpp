/*
 * Moves an HTTP/1.1 request body from the socket into the pipe its handler reads, one piece at a
 * time. The loop alternates between waiting for the handler to want bytes and reading the next
 * piece, switching the deadline's phase to match whoever is being waited on. How the loop ends
 * tells the session whether it can go on, close, or answer 400.
 */
#include "http/server/http1_body_feed.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <string_view>

#include "http/awaitable_outcome.hpp"
#include "http/server/wake_signal.hpp"

namespace keelgard::http::server {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// One read from the connection at most; the pipe may hold this much beyond its capacity.
constexpr std::size_t kReadPiece = 16 * 1024;

bool upload_cut_off(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor || ec == bhttp::error::end_of_stream ||
         ec == bhttp::error::partial_message;
}

}  // namespace

asio::awaitable<BodyFeedEnd> feed_request_body(asio::ip::tcp::socket& socket, ClientInput& input,
                                               bhttp::request_parser<bhttp::buffer_body>& parser,
                                               RequestBodyPipe& pipe, bool expects_continue,
                                               ConnectionDeadline& deadline) {
  Signal taken(socket.get_executor());
  pipe.on_taken([&taken](std::size_t) { taken.raise(); });
  // The callback refers to the local `taken`, while the caller's pipe outlives this coroutine, so
  // it is removed on every exit, cancellation included.
  struct Unhook {
    RequestBodyPipe& pipe;
    ~Unhook() { pipe.on_taken({}); }
  } unhook{pipe};

  std::array<char, kReadPiece> piece;
  bool continue_owed = expects_continue;
  bool waited = true;  // the body phase starts with the first read
  while (!parser.is_done()) {
    while (!pipe.wanted() || pipe.full()) {
      deadline.enter(ClientPhase::none);
      waited = true;
      co_await taken.wait();
    }
    if (continue_owed) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      deadline.enter(ClientPhase::write);
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(kContinue), kNoThrow);
      if (ec) {
        pipe.fail();
        co_return BodyFeedEnd::client_gone;
      }
      continue_owed = false;
      waited = true;
    }
    // Entered only after a wait: back-to-back reads share one time limit, so a client trickling
    // bytes cannot renew it with each piece.
    if (waited) deadline.enter(ClientPhase::body);
    waited = false;
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    auto [ec, n] = co_await bhttp::async_read_some(socket, input.buffer, parser, kNoThrow);
    // A full `piece` is no failure: the next round offers it empty again.
    if (ec == bhttp::error::need_buffer) ec = {};
    // The parser leaves the unused room in `size`: 12288 left of 16384 means 4096 bytes arrived.
    const std::size_t got = piece.size() - parser.get().body().size;
    if (got > 0) pipe.push(std::string_view(piece.data(), got));
    if (ec) {
      pipe.fail();
      // Tells the session that no more input will come, so it closes without lingering for unread
      // bytes.
      if (upload_cut_off(ec)) input.ended = true;
      co_return upload_cut_off(ec) ? BodyFeedEnd::client_gone : BodyFeedEnd::malformed;
    }
  }
  deadline.enter(ClientPhase::none);
  pipe.finish();
  co_return BodyFeedEnd::complete;
}

}  // namespace keelgard::http::server
