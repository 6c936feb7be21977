// Bytes from an untrusted client, through the server's HTTP/1.1 and HTTP/2
// paths: one connection per input, served as in production by
// serve_connection (the HTTP/2 preface picks HTTP/2). The server must neither
// crash nor hang: once the client has sent everything and shut down its side,
// the connection must end promptly, well before any of the server's own time
// limits could be what ends it.
//
// Input layout: byte 0 is the size of the pieces the client writes the rest
// in, letting the server read between them (0 writes everything at once);
// the rest is what the client sends.

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/server/connection.hpp"
#include "fuzz/support/fuzz_check.hpp"

namespace {

namespace asio = boost::asio;
namespace http = keelgard::http;
using asio::ip::tcp;
using keelgard::fuzz::check;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Generous for a connection whose client has already finished, yet far below
// the server's own limits, so waiting on one of those shows up as a hang.
constexpr auto kHangBound = std::chrono::seconds(10);

// A streamed answer: a few pieces, one of them empty, then the end or a
// broken upstream.
class Pieces final : public http::BodyStream {
 public:
  explicit Pieces(bool broken) : broken_(broken) {}
  asio::awaitable<http::BodyChunk> next() override {
    static const std::array<std::string_view, 3> kPieces = {"data: a\n\n", "", "data: [DONE]\n\n"};
    if (next_ < kPieces.size()) co_return std::optional<std::string>(kPieces[next_++]);
    if (broken_) co_return std::unexpected(http::ClientError{http::ClientErrorKind::body, "reset", {}});
    co_return std::optional<std::string>();
  }

 private:
  bool broken_;
  std::size_t next_ = 0;
};

// "/upload..." bodies reach the handler as they arrive; "/health..." runs
// past the in-flight limit.
http::server::RouteTraits route_traits(std::string_view, std::string_view path) {
  return {.streams_body = path.starts_with("/upload"), .exempt_from_handler_limit = path.starts_with("/health")};
}

// Reads a streamed body to its end or its failure; the count of its bytes, or -1.
asio::awaitable<long long> count_streamed_body(http::BodySource& body) {
  std::array<char, 4096> piece;
  long long count = 0;
  for (;;) {
    const auto read = co_await http::read_when_ready(body, piece);
    if (read.state == http::BodySource::State::end) co_return count;
    if (read.state == http::BodySource::State::failed) co_return -1;
    count += static_cast<long long>(read.size);
  }
}

// Answers every request as soon as it can, so a connection only waits on its
// client: "/stream..." and "/broken..." stream their answers, "/upload..."
// reads its streamed body first, anything else echoes what arrived.
asio::awaitable<http::Response> answer(http::Request request) {
  if (request.body_source) {
    const long long count = co_await count_streamed_body(*request.body_source);
    co_return http::Response::with_body(200, "text/plain", std::to_string(count));
  }
  if (request.path.starts_with("/stream") || request.path.starts_with("/broken")) {
    http::Response response = http::Response::with_body(200, "text/event-stream", "");
    response.stream = std::make_unique<Pieces>(request.path.starts_with("/broken"));
    co_return response;
  }
  if (request.body_too_large) co_return http::server::body_limit_response();
  std::string echo = request.method + " " + request.target + " " + std::to_string(request.body.size());
  for (const auto& header : request.headers) echo += "\n" + header.name + ": " + header.value;
  co_return http::Response::with_body(200, "text/plain", std::move(echo));
}

const http::server::Handler& handler() {
  static const http::server::Handler kHandler = answer;
  return kHandler;
}

const http::server::RouteTraitsRule& route_traits_rule() {
  static const http::server::RouteTraitsRule kRule = route_traits;
  return kRule;
}

// Small limits, so inputs of a few kilobytes reach the refusals too.
const http::server::Limits& limits() {
  static const http::server::Limits kLimits = [] {
    http::server::Limits l;
    l.header_limit = 2048;
    l.body_limit = 1024;
    return l;
  }();
  return kLimits;
}

asio::awaitable<void> send(tcp::socket& client, std::string_view bytes, std::size_t piece) {
  if (piece == 0) piece = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto part = bytes.substr(at, piece);
    auto [ec, n] = co_await asio::async_write(client, asio::buffer(part.data(), part.size()), kNoThrow);
    if (ec) break;  // the server closed early, as it may after refusing a request
    // Let the server read this piece before the next one arrives.
    for (int i = 0; i < 4; ++i) co_await asio::post(client.get_executor(), asio::use_awaitable);
  }
  boost::system::error_code ignored;
  client.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> drain(tcp::socket& client) {
  std::array<char, 16 * 1024> sink;
  for (;;) {
    auto [ec, n] = co_await client.async_read_some(asio::buffer(sink), kNoThrow);
    if (ec) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);  // a server that closes first must not end the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // A socket pair rather than loopback TCP: no ports to run out of at
  // thousands of connections a second. The sessions only read and write.
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
  asio::io_context io;
  tcp::socket server_side(io);
  tcp::socket client(io);
  server_side.assign(tcp::v4(), fds[0]);
  client.assign(tcp::v4(), fds[1]);

  bool served = false;
  http::server::ServerLoad load(1, limits().max_handlers);
  http::server::IdleConnections idle;
  const http::server::Serving serving{handler(), route_traits_rule(), limits(), load, idle};
  auto served_connection = http::server::serve_connection(std::move(server_side), serving);
  asio::co_spawn(io, std::move(served_connection),
                 [&](std::exception_ptr error) {
                   check(!error, "serving the connection threw");
                   served = true;
                 });
  asio::co_spawn(io, send(client, bytes, piece), asio::detached);
  asio::co_spawn(io, drain(client), asio::detached);
  io.run_for(kHangBound);
  check(io.stopped() && served, "the connection was still open long after its client finished");
  return 0;
}
