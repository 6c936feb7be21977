#include "http/server/http1_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <iterator>
#include <optional>
#include <vector>

#include "http/server/connection_deadline.hpp"
#include "http/server/disconnect_watch.hpp"
#include "http/server/transfer_coding.hpp"
#include "log/log.hpp"

namespace keelgard::http::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace asio::experimental::awaitable_operators;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Room in the input buffer beyond a full request head: one network read and a
// kept pipelined request.
constexpr std::size_t kUnparsedReserve = 128 * 1024;

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// The client left, or its time limit closed the connection: nobody to answer.
bool connection_gone(const boost::system::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

Request to_request(bhttp::request<bhttp::string_body>&& message, bool body_too_large) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto query = request.target.find('?');
  request.path = request.target.substr(0, query);
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  request.body = std::move(message.body());
  request.body_too_large = body_too_large;
  return request;
}

template <class Message>
void copy_headers(const Response& response, Message& message) {
  for (const auto& header : response.headers) message.insert(header.name, header.value);
}

struct Connection {
  asio::ip::tcp::socket& socket;
  ConnectionDeadline& deadline;
};

// Writes a response held in memory. Returns false when the connection broke.
asio::awaitable<bool> write_buffered(Connection& stream, Response& response, bool keep_alive) {
  bhttp::response<bhttp::string_body> message{static_cast<bhttp::status>(response.status), 11};
  copy_headers(response, message);
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  stream.deadline.enter(ClientPhase::write);
  auto [ec, n] = co_await bhttp::async_write(stream.socket, message, kNoThrow);
  stream.deadline.enter(ClientPhase::none);
  co_return !ec;
}

// Writes a streamed body with chunked framing, pulling each chunk only
// after the previous one was written. A failing body cuts the response off
// without the final chunk, so the client sees a truncated transfer rather
// than a complete one.
asio::awaitable<bool> write_chunks(Connection& stream, BodyStream& body) {
  for (;;) {
    stream.deadline.enter(ClientPhase::none);
    BodyChunk chunk = co_await body.next();
    if (!chunk) co_return false;
    stream.deadline.enter(ClientPhase::write);
    if (!chunk->has_value()) {
      auto [ec, n] = co_await asio::async_write(stream.socket, bhttp::make_chunk_last(), kNoThrow);
      co_return !ec;
    }
    if ((*chunk)->empty()) continue;  // an empty chunk would read as the end of the body
    auto [ec, n] = co_await asio::async_write(stream.socket, bhttp::make_chunk(asio::buffer(**chunk)), kNoThrow);
    if (ec) co_return false;
  }
}

asio::awaitable<bool> write_streamed(Connection& stream, ClientInput& input, Response& response,
                                     bool keep_alive) {
  bhttp::response<bhttp::empty_body> message{static_cast<bhttp::status>(response.status), 11};
  copy_headers(response, message);
  message.keep_alive(keep_alive);
  message.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer{message};
  stream.deadline.enter(ClientPhase::write);
  if (auto [ec, n] = co_await bhttp::async_write_header(stream.socket, serializer, kNoThrow); ec) co_return false;

  // One watch for the client's leaving over the whole body, not one per chunk.
  auto written = co_await (write_chunks(stream, *response.stream) || watch_until_disconnect(stream.socket, input));
  if (written.index() == 1) co_return false;  // client gone: dropping the stream cancels the producer
  co_return std::get<0>(written);
}

asio::awaitable<bool> write_response(Connection& stream, ClientInput& input, Response& response,
                                     bool keep_alive) {
  if (response.stream) co_return co_await write_streamed(stream, input, response, keep_alive);
  co_return co_await write_buffered(stream, response, keep_alive);
}

asio::awaitable<void> answer_bad_request(Connection& stream, unsigned status) {
  Response response = Response::empty(status);
  co_await write_buffered(stream, response, false);
}

// The refusal a request head earns before its body is read, if any.
std::optional<unsigned> refusal_of(const bhttp::request<bhttp::string_body>& head) {
  std::vector<std::string_view> codings;
  const auto fields = head.equal_range(bhttp::field::transfer_encoding);
  for (auto it = fields.first; it != fields.second; ++it) codings.push_back(it->value());
  switch (classify_transfer_coding(codings)) {
    case TransferCoding::unframeable: return 400;
    case TransferCoding::unsupported: return 501;
    case TransferCoding::none:
    case TransferCoding::chunked: return std::nullopt;
  }
  return std::nullopt;
}

void refuse_long_chunk_extensions(std::uint64_t, std::string_view extensions, beast::error_code& ec) {
  if (extensions.size() > kMaxChunkExtension) ec = bhttp::error::bad_chunk_extension;
}

asio::awaitable<void> serve_requests(Connection stream, ClientInput& input, const Handler& handler,
                                     const Limits& limits, ServerLoad& load) {
  auto& buffer = input.buffer;
  auto chunk_header_check = refuse_long_chunk_extensions;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.on_chunk_header(chunk_header_check);
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(boost::none);  // checked below, so an oversized body still gets its 413

    stream.deadline.enter(ClientPhase::head);
    if (auto [ec, n] = co_await bhttp::async_read_header(stream.socket, buffer, parser, kNoThrow); ec) {
      if (ec == bhttp::error::header_limit) co_await answer_bad_request(stream, 431);
      else if (!connection_gone(ec))
        co_await answer_bad_request(stream, 400);
      co_return;
    }

    auto& head = parser.get();
    if (const auto refusal = refusal_of(head)) {
      co_await answer_bad_request(stream, *refusal);
      co_return;
    }
    bool body_too_large = false;
    if (const auto length = parser.content_length(); length && *length > limits.body_limit) {
      body_too_large = true;  // not read: the connection closes after the answer
    } else if (!parser.is_done()) {
      if (iequals(head[bhttp::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream.deadline.enter(ClientPhase::write);
        if (auto [ec, n] = co_await asio::async_write(stream.socket, asio::buffer(kContinue), kNoThrow); ec) co_return;
      }
      parser.body_limit(limits.body_limit);
      stream.deadline.enter(ClientPhase::body);
      auto [ec, n] = co_await bhttp::async_read(stream.socket, buffer, parser, kNoThrow);
      if (ec == bhttp::error::body_limit) {
        body_too_large = true;
      } else if (ec) {
        if (!connection_gone(ec)) co_await answer_bad_request(stream, 400);
        co_return;
      }
    }

    const bool keep_alive = head.keep_alive() && !body_too_large;
    Request request = to_request(parser.release(), body_too_large);
    stream.deadline.enter(ClientPhase::none);
    ServerLoad::Slot handling = load.try_start_handler();
    if (!handling) {
      // Too many requests run already: refused at once, and the connection
      // goes too, so an overloaded server sheds clients instead of queuing.
      Response refusal = overloaded_response();
      if (co_await write_buffered(stream, refusal, false)) {
        beast::error_code ignored;
        stream.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      }
      co_return;
    }
    auto handled = co_await (handler(std::move(request)) || watch_for_disconnect(stream.socket, input));
    if (handled.index() == 1) co_return;  // the client went away; the handler has been cancelled

    Response response = std::get<0>(std::move(handled));

    if (!co_await write_response(stream, input, response, keep_alive)) co_return;
    handling = {};  // a streamed answer holds its upstream until written: only now is the request done
    // A client that has shut down its side gets the answer in hand and no
    // more: it would have cancelled the next handler anyway, and its socket
    // will not report the end of input a second time.
    if (!keep_alive || input.ended) {
      beast::error_code ignored;
      stream.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> serve_http1(asio::ip::tcp::socket socket, beast::flat_buffer already_read, const Handler& handler,
                                  const Limits& limits, ServerLoad& load) {
  ClientInput input;
  input.buffer = std::move(already_read);
  // Bounded, so that a line the parser cannot end (a chunk header that never
  // finishes) fails the request instead of growing without end.
  input.buffer.max_size(limits.header_limit + kUnparsedReserve);
  ConnectionDeadline deadline(socket, limits, limits.header_timeout);
  co_await (serve_requests(Connection{socket, deadline}, input, handler, limits, load) || deadline.enforce());
}

}  // namespace keelgard::http::server
