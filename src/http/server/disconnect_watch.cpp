/*
 * Reads from the client's socket while a handler works, so that the client's departure shows as a
 * coroutine that returns. One variant reads once, the other until the client leaves, the watch is
 * cancelled or the buffer is full. Without a departure or a cancellation both then park on a
 * timer, because returning would count as a disconnect and end the race.
 */
#include "http/server/disconnect_watch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/awaitable_outcome.hpp"

namespace keelgard::http::server {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kWatchReadAhead = 4096;
constexpr std::size_t kMaxKept = 64 * 1024;  // a client that pipelines more than this just waits

enum class Watched { bytes, gone, cancelled, no_room };

// One read: bytes kept, the end recorded, the watch cancelled, or no read at all.
asio::awaitable<Watched> watch_once(asio::ip::tcp::socket& socket, ClientInput& input) {
  // The bound is tested before the read, so the buffer can pass it by one read: at 65535 bytes
  // held, another 4096 may still come in, 69631 in all.
  if (input.ended || input.buffer.size() >= kMaxKept) co_return Watched::no_room;
  auto [ec, n] = co_await socket.async_read_some(input.buffer.prepare(kWatchReadAhead), kNoThrow);
  if (ec == asio::error::operation_aborted) co_return Watched::cancelled;  // the other side won; nothing was read
  if (ec) {
    input.ended = true;
    co_return Watched::gone;
  }
  input.buffer.commit(n);
  co_return Watched::bytes;
}

asio::awaitable<void> wait_to_be_cancelled() {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(kNoThrow);
}

}  // namespace

asio::awaitable<void> watch_for_disconnect(asio::ip::tcp::socket& socket, ClientInput& input) {
  const Watched watched = co_await watch_once(socket, input);
  if (watched == Watched::gone || watched == Watched::cancelled) co_return;
  co_await wait_to_be_cancelled();
}

asio::awaitable<void> watch_until_disconnect(asio::ip::tcp::socket& socket, ClientInput& input) {
  Watched watched = Watched::bytes;
  while (watched == Watched::bytes) watched = co_await watch_once(socket, input);
  if (watched == Watched::gone || watched == Watched::cancelled) co_return;
  co_await wait_to_be_cancelled();
}

}  // namespace keelgard::http::server
