#include "http/server/connection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/beast/core/flat_buffer.hpp>

#include <string_view>

#include "http/awaitable_outcome.hpp"
#include "http/server/http1_session.hpp"
#include "http/server/http2_session.hpp"

namespace keelgard::http::server {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, const Serving& serving) {
  static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

  // Until its first request is in, a connection holds its place and nothing more.
  IdleConnection idle(serving.idle);
  idle.watch(socket);
  idle.idle();
  // Taken just before the listener closed: a shutdown has nothing to wait for here.
  if (serving.drain.draining()) co_return;

  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);

  // Read until the bytes either diverge from the preface or complete it,
  // straight into the buffer the chosen session then takes over.
  boost::beast::flat_buffer head;
  const auto read_so_far = [&head] {
    return std::string_view(static_cast<const char*>(head.data().data()), head.size());
  };
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(serving.limits.header_timeout);
  while (head.size() < kPreface.size() && kPreface.starts_with(read_so_far())) {
    auto result = co_await (socket.async_read_some(head.prepare(4096), kNoThrow) || deadline.async_wait(kNoThrow));
    if (result.index() == 1) co_return;
    auto [ec, n] = std::get<0>(result);
    if (ec) co_return;
    head.commit(n);
  }

  if (read_so_far().starts_with(kPreface))
    co_await serve_http2(std::move(socket), std::move(head), serving, idle);
  else
    co_await serve_http1(std::move(socket), std::move(head), serving, idle);
}

}  // namespace keelgard::http::server
