#include "http/server/http1_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <vector>

#include "http/awaitable_outcome.hpp"
#include "http/server/connection_deadline.hpp"
#include "http/server/deadline_policy.hpp"
#include "http/server/disconnect_watch.hpp"
#include "http/server/http1_body_feed.hpp"
#include "http/server/request_target.hpp"
#include "http/server/request_body_pipe.hpp"
#include "http/server/transfer_coding.hpp"
#include "log/log.hpp"

namespace keelgard::http::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace asio::experimental::awaitable_operators;

// Room in the input buffer beyond a full request head: one network read and a
// kept pipelined request.
constexpr std::size_t kUnparsedReserve = 128 * 1024;

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// The client left, or its time limit closed the connection: nobody to answer.
bool client_left(const boost::system::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

Request head_of(const bhttp::request_header<>& message, NormalTarget target) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = target.path + target.query;
  request.path = std::move(target.path);
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  return request;
}

Request to_request(bhttp::request<bhttp::string_body>&& message, NormalTarget target, bool body_too_large) {
  Request request = head_of(message, std::move(target));
  request.body = std::move(message.body());
  request.body_too_large = body_too_large;
  return request;
}

// Beast holds a field's name and value in 16-bit lengths and throws past
// them; such a field (only a raised server.max_header_bytes lets one through
// from an upstream) is left out rather than breaking the answer.
constexpr std::size_t kLongestField = 0xffff;

template <class Message>
void copy_headers(const Response& response, Message& message) {
  for (const auto& header : response.headers) {
    if (header.name.size() > kLongestField || header.value.size() > kLongestField) {
      KG_WARN(log::Target::http, "answer header field too long for HTTP/1.1 ({} bytes); dropped", header.value.size());
      continue;
    }
    message.insert(header.name, header.value);
  }
}

struct Connection {
  asio::ip::tcp::socket& socket;
  ConnectionDeadline& deadline;
  const DrainNotice& drain;

  // Whether the connection may carry another request after this answer: not
  // once the server is shutting down ("Connection: close").
  bool stays_open(bool keep_alive_asked) const { return keep_alive_asked && !drain.draining(); }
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

// `input`: the client's side, watched for its leaving while the body is
// written; null when the caller watches it already.
asio::awaitable<bool> write_streamed(Connection& stream, ClientInput* input, Response& response, bool keep_alive) {
  bhttp::response<bhttp::empty_body> message{static_cast<bhttp::status>(response.status), 11};
  copy_headers(response, message);
  message.keep_alive(keep_alive);
  message.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer{message};
  stream.deadline.enter(ClientPhase::write);
  if (auto [ec, n] = co_await bhttp::async_write_header(stream.socket, serializer, kNoThrow); ec) co_return false;

  if (input == nullptr) co_return co_await write_chunks(stream, *response.stream);
  // One watch for the client's leaving over the whole body, not one per chunk.
  auto written = co_await (write_chunks(stream, *response.stream) || watch_until_disconnect(stream.socket, *input));
  if (written.index() == 1) co_return false;  // client gone: dropping the stream cancels the producer
  co_return std::get<0>(written);
}

asio::awaitable<bool> write_response(Connection& stream, ClientInput* input, Response& response, bool keep_alive) {
  if (response.stream) co_return co_await write_streamed(stream, input, response, keep_alive);
  co_return co_await write_buffered(stream, response, keep_alive);
}

asio::awaitable<void> answer_bad_request(Connection& stream, unsigned status) {
  Response response = Response::empty(status);
  co_await write_buffered(stream, response, false);
}

// The refusal a request head earns before its body is read, if any.
std::optional<Response> refusal_of(const bhttp::request<bhttp::string_body>& head, const Limits& limits) {
  // The parser's own bound is approximate (it stops looking a little past
  // it): the head is measured here, as it was sent, so that one limit holds
  // to the byte on every route and both protocols.
  std::size_t field_count = 0;
  std::size_t bytes = head.method_string().size() + head.target().size() + sizeof(" HTTP/1.1\r\n") + 2;
  for (const auto& field : head) {
    ++field_count;
    bytes += field.name_string().size() + field.value().size() + 4;
  }
  if (field_count > limits.header_count_limit || bytes > limits.header_limit) return head_too_large_response();
  std::vector<std::string_view> codings;
  const auto fields = head.equal_range(bhttp::field::transfer_encoding);
  for (auto it = fields.first; it != fields.second; ++it) codings.push_back(it->value());
  switch (classify_transfer_coding(codings)) {
    case TransferCoding::unframeable: return Response::empty(400);
    case TransferCoding::unsupported: return Response::empty(501);
    case TransferCoding::none:
    case TransferCoding::chunked: return std::nullopt;
  }
  return std::nullopt;
}

void refuse_long_chunk_extensions(std::uint64_t, std::string_view extensions, beast::error_code& ec) {
  if (extensions.size() > kMaxChunkExtension) ec = bhttp::error::bad_chunk_extension;
}

// Too many requests run already: refused at once, and the connection goes
// too, so an overloaded server sheds clients instead of queuing.
asio::awaitable<void> refuse_overloaded(Connection& stream) {
  Response refusal = overloaded_response();
  if (co_await write_buffered(stream, refusal, false)) {
    beast::error_code ignored;
    stream.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
}

// A streamed body holds at most this much (and one read) ahead of its handler.
constexpr std::size_t kStreamedBodyCapacity = 64 * 1024;

// How a request with a streamed body ended for its connection.
enum class StreamedOutcome {
  next_request,
  close,
  close_unread,  // answered before its body was read to the end
  answer_400,
};

asio::awaitable<void> drain_until_closed(asio::ip::tcp::socket& socket) {
  std::array<char, 16 * 1024> dropped;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(dropped), kNoThrow);
    if (ec) co_return;
  }
}

// Sends the end of the answer, then drops what the client still sends until
// it closes its side, for a short time at most: closed at once, the socket
// would answer those bytes with a reset, which can destroy the answer before
// the client has read it.
asio::awaitable<void> close_after_unread_body(asio::ip::tcp::socket& socket, const Limits& limits) {
  beast::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  asio::steady_timer limit(socket.get_executor(), linger_after_answer(limits));
  co_await (drain_until_closed(socket) || limit.async_wait(kNoThrow));
}

// Runs the handler and writes its answer; the connection's reader is the
// body feed beside it. A body not read to its end leaves no way to find the
// next request, so such an answer closes the connection.
asio::awaitable<bool> answer_streamed_body(Connection& stream, const Handler& handler, Request request,
                                           const RequestBodyPipe& pipe, bool keep_alive_asked, bool& answer_begun) {
  Response response = co_await handler(std::move(request));
  const bool keep_alive = stream.stays_open(keep_alive_asked) && pipe.complete();
  answer_begun = true;
  if (!co_await write_response(stream, nullptr, response, keep_alive)) co_return false;
  co_return keep_alive;
}

// Feeds the body to its pipe; once it is whole, watches for the client's
// leaving (keeping a pipelined request's bytes) until the answer is written.
asio::awaitable<BodyFeedEnd> feed_then_watch(asio::ip::tcp::socket& socket, ClientInput& input,
                                             bhttp::request_parser<bhttp::buffer_body>& parser,
                                             RequestBodyPipe& pipe, bool expects_continue, const Limits& limits) {
  ConnectionDeadline body_deadline(socket, limits, deadline_granularity(limits));
  auto fed = co_await (feed_request_body(socket, input, parser, pipe, expects_continue, body_deadline) ||
                       body_deadline.enforce());
  if (fed.index() == 1) co_return BodyFeedEnd::client_gone;  // its time ran out: the socket is closed
  const BodyFeedEnd end = std::get<0>(fed);
  if (end != BodyFeedEnd::complete) co_return end;
  co_await watch_until_disconnect(socket, input);
  co_return BodyFeedEnd::client_gone;
}

// A request whose handler takes the body as it arrives. The body is read
// beside the handler and the writing of its answer, since an upstream may
// answer before it has all of the body.
asio::awaitable<StreamedOutcome> serve_streamed_body(Connection& stream, ClientInput& input,
                                                     bhttp::request_parser<bhttp::string_body>& head_parser,
                                                     NormalTarget target, const Serving& serving) {
  const Limits& limits = serving.limits;
  auto chunk_header_check = refuse_long_chunk_extensions;  // the parser keeps a reference to it
  bhttp::request_parser<bhttp::buffer_body> parser{std::move(head_parser)};
  parser.on_chunk_header(chunk_header_check);
  const auto& head = parser.get();
  const bool expects_continue = iequals(head[bhttp::field::expect], "100-continue");
  std::optional<std::uint64_t> length;
  if (const auto declared = parser.content_length()) length = *declared;
  auto pipe = std::make_shared<RequestBodyPipe>(kStreamedBodyCapacity, length);
  Request request = head_of(head, std::move(target));
  request.body_source = pipe;
  const bool keep_alive_asked = head.keep_alive();

  stream.deadline.enter(ClientPhase::none);
  ServerLoad::Slot handling = serving.load.try_start_handler();
  if (!handling) {
    co_await refuse_overloaded(stream);
    co_return StreamedOutcome::close;
  }
  bool answer_begun = false;
  auto outcome = co_await (answer_streamed_body(stream, serving.handler, std::move(request), *pipe, keep_alive_asked,
                                                answer_begun) ||
                           feed_then_watch(stream.socket, input, parser, *pipe, expects_continue, limits));
  if (outcome.index() == 0) {
    if (std::get<0>(outcome)) co_return StreamedOutcome::next_request;
    co_return pipe->complete() || input.ended ? StreamedOutcome::close : StreamedOutcome::close_unread;
  }
  // The feed ended first, and with it the handler.
  if (std::get<1>(outcome) == BodyFeedEnd::malformed && !answer_begun) co_return StreamedOutcome::answer_400;
  co_return StreamedOutcome::close;
}

// Answers a request refused at its head and closes the connection; a body
// the client still sends is taken and dropped for a short while first.
asio::awaitable<void> refuse_head(Connection& stream, Response refusal, bool body_unread, const Limits& limits) {
  if (!co_await write_buffered(stream, refusal, false)) co_return;
  if (body_unread) {
    co_await close_after_unread_body(stream.socket, limits);
    co_return;
  }
  beast::error_code ignored;
  stream.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve_requests(Connection stream, ClientInput& input, const Serving& serving,
                                     IdleConnection& idle) {
  const Limits& limits = serving.limits;
  auto& buffer = input.buffer;
  auto chunk_header_check = refuse_long_chunk_extensions;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.on_chunk_header(chunk_header_check);
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(boost::none);  // checked below, so an oversized body still gets its 413

    stream.deadline.enter(ClientPhase::head);
    idle.idle();
    if (auto [ec, n] = co_await bhttp::async_read_header(stream.socket, buffer, parser, kNoThrow); ec) {
      if (ec == bhttp::error::header_limit) {
        co_await refuse_head(stream, head_too_large_response(), /*body_unread=*/true, limits);
      } else if (!client_left(ec)) {
        co_await answer_bad_request(stream, 400);
      }
      co_return;
    }
    idle.busy();

    auto& head = parser.get();
    if (auto refusal = refusal_of(head, limits)) {
      co_await refuse_head(stream, std::move(*refusal), !parser.is_done(), limits);
      co_return;
    }
    auto target = normalize_target(head.target());
    if (!target) {
      co_await refuse_head(stream, bad_target_response(target.error()), !parser.is_done(), limits);
      co_return;
    }
    const RouteTraits traits = serving.route_traits(head.method_string(), target->path);
    if (!parser.is_done() && traits.streams_body) {
      const StreamedOutcome outcome = co_await serve_streamed_body(stream, input, parser, std::move(*target), serving);
      if (outcome == StreamedOutcome::answer_400) co_await answer_bad_request(stream, 400);
      if (outcome == StreamedOutcome::close_unread) {
        co_await close_after_unread_body(stream.socket, limits);
        co_return;
      }
      if (outcome != StreamedOutcome::next_request || input.ended || stream.drain.draining()) {
        beast::error_code ignored;
        stream.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        co_return;
      }
      continue;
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
        if (!client_left(ec)) co_await answer_bad_request(stream, 400);
        co_return;
      }
    }

    const bool keep_alive_asked = head.keep_alive() && !body_too_large;
    Request request = to_request(parser.release(), std::move(*target), body_too_large);
    stream.deadline.enter(ClientPhase::none);
    ServerLoad::Slot handling;
    if (!traits.exempt_from_handler_limit) {
      handling = serving.load.try_start_handler();
      if (!handling) {
        co_await refuse_overloaded(stream);
        co_return;
      }
    }
    auto handled = co_await (serving.handler(std::move(request)) || watch_for_disconnect(stream.socket, input));
    if (handled.index() == 1) co_return;  // the client went away; the handler has been cancelled

    Response response = std::get<0>(std::move(handled));

    const bool keep_alive = stream.stays_open(keep_alive_asked);
    if (!co_await write_response(stream, &input, response, keep_alive)) co_return;
    handling = {};  // a streamed answer holds its upstream until written: only now is the request done
    // A client that has shut down its side gets the answer in hand and no
    // more: it would have cancelled the next handler anyway, and its socket
    // will not report the end of input a second time.
    // A streamed answer may have begun before the drain did.
    if (!keep_alive || input.ended || stream.drain.draining()) {
      beast::error_code ignored;
      stream.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> serve_http1(asio::ip::tcp::socket socket, beast::flat_buffer already_read, const Serving& serving,
                                  IdleConnection& idle) {
  const Limits& limits = serving.limits;
  idle.watch(socket);
  ClientInput input;
  input.buffer = std::move(already_read);
  // Bounded, so that a line the parser cannot end (a chunk header that never
  // finishes) fails the request instead of growing without end.
  input.buffer.max_size(limits.header_limit + kUnparsedReserve);
  ConnectionDeadline deadline(socket, limits, limits.header_timeout);
  co_await (serve_requests(Connection{socket, deadline, serving.drain}, input, serving, idle) || deadline.enforce());
}

}  // namespace keelgard::http::server
