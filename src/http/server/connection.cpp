#include "http/server/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/beast/core/flat_buffer.hpp>

#include <string_view>

#include "http/server/http1_session.hpp"
#include "http/server/http2_session.hpp"

namespace keelgard::http::server {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Reads until the bytes either diverge from the HTTP/2 preface or complete
// it, straight into the buffer the chosen session then takes over. False when
// the client sent nothing in time, or nothing before a shutdown began.
asio::awaitable<bool> sniff_protocol(asio::ip::tcp::socket& socket, boost::beast::flat_buffer& head,
                                     const Limits& limits, DrainNotice& drain) {
  constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
  const auto read_so_far = [&head] {
    return std::string_view(static_cast<const char*>(head.data().data()), head.size());
  };
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(limits.header_timeout);
  // A connection that has sent nothing yet has nothing to finish.
  DrainNotice::Watch close_if_silent(drain, [&] {
    if (head.size() == 0) deadline.expires_at(asio::steady_timer::time_point::min());
  });
  while (head.size() < kPreface.size() && kPreface.starts_with(read_so_far())) {
    auto result = co_await (socket.async_read_some(head.prepare(4096), kNoThrow) || deadline.async_wait(kNoThrow));
    if (result.index() == 1) co_return false;
    auto [ec, n] = std::get<0>(result);
    if (ec) co_return false;
    head.commit(n);
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, const Handler& handler,
                                       const StreamedBodyRule& streams_body, const Limits& limits, ServerLoad& load,
                                       DrainNotice& drain) {
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);

  boost::beast::flat_buffer head;
  if (!co_await sniff_protocol(socket, head, limits, drain)) co_return;
  const std::string_view read(static_cast<const char*>(head.data().data()), head.size());
  if (read.starts_with(kPreface))
    co_await serve_http2(std::move(socket), std::move(head), handler, streams_body, limits, load, drain);
  else
    co_await serve_http1(std::move(socket), std::move(head), handler, streams_body, limits, load, drain);
}

}  // namespace keelgard::http::server
