#include "fake_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string_view>

#include "bench_clock.hpp"
#include "fake_replies.hpp"

namespace keelgard::bench {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Bodies up to this size are read; the benchmark's largest is about 500 KB.
constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;

// Head first, then chunk i at start + i * delay (absolute deadlines, so the
// pace does not drift with the time the writes take). Returns false when the
// client went away.
asio::awaitable<bool> send_stream(tcp::socket& socket, StreamShape shape) {
  auto [head_error, head_bytes] = co_await asio::async_write(socket, asio::buffer(stream_head()), kTuple);
  if (head_error) co_return false;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto start = std::chrono::steady_clock::now();
  const int last = shape.chunks - 1;
  for (int index = 0; index <= last; ++index) {
    if (index > 0) {
      timer.expires_at(start + index * shape.delay);
      auto [wait_error] = co_await timer.async_wait(kTuple);
      if (wait_error) co_return false;
    }
    const std::string chunk = stream_chunk(index, last, now_ns());
    auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(chunk), kTuple);
    if (write_error) co_return false;
  }
  co_return true;
}

// Chat completions, and Messages requests (answered the same way: a proxy
// passes either through unread, so the timings compare).
bool is_completion(const http::request<http::string_body>& request) {
  const auto target = request.target();
  std::string_view path(target.data(), target.size());
  path = path.substr(0, path.find('?'));
  return request.method() == http::verb::post && (path.ends_with("/chat/completions") || path.ends_with("/messages"));
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, StreamShape defaults) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    auto [read_error, read_bytes] = co_await http::async_read(socket, buffer, parser, kTuple);
    if (read_error) co_return;
    const auto& request = parser.get();
    const bool keep_alive = request.keep_alive();

    if (!is_completion(request)) {
      auto [error, n] = co_await asio::async_write(socket, asio::buffer(not_found_reply()), kTuple);
      if (error) co_return;
    } else if (wants_stream(request.body())) {
      if (!co_await send_stream(socket, shape_for(request.body(), defaults))) co_return;
    } else {
      auto [error, n] = co_await asio::async_write(socket, asio::buffer(completion_reply()), kTuple);
      if (error) co_return;
    }
    if (!keep_alive) {
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

}  // namespace keelgard::bench
