#include "http/server/disconnect_watch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace keelgard::http::server {

namespace asio = boost::asio;

asio::awaitable<void> watch_for_disconnect(asio::ip::tcp::socket& socket, ClientInput& input) {
  constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
  constexpr std::size_t kReadAhead = 4096;
  constexpr std::size_t kMaxKept = 64 * 1024;  // a client that pipelines more than this just waits
  if (!input.ended && input.buffer.size() < kMaxKept) {
    auto [ec, n] = co_await socket.async_read_some(input.buffer.prepare(kReadAhead), kNoThrow);
    if (ec == asio::error::operation_aborted) co_return;  // the handler won; nothing was read
    if (ec) {
      input.ended = true;
      co_return;
    }
    input.buffer.commit(n);
  }
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(kNoThrow);
}

}  // namespace keelgard::http::server
