/*
 * Turns the one-shot wake-up of a BodySource into an awaitable read: a loop tries a read and,
 * while that gives `waiting`, sleeps on a timer which the wake-up cancels.
 */
#include "http/body_source.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace keelgard::http {

boost::asio::awaitable<BodySource::Read> read_when_ready(BodySource& source, std::span<char> into) {
  namespace asio = boost::asio;
  asio::steady_timer wake(co_await asio::this_coro::executor);
  // The wake-up refers to this frame: it is taken back however the frame ends.
  struct TakeBack {
    // Declared after `wake`, so destroyed before it: the wake-up is withdrawn while its timer
    // still exists.
    BodySource& source;
    ~TakeBack() { source.on_readable({}); }
  } take_back{source};
  for (;;) {
    const BodySource::Read read = source.read(into);
    if (read.state != BodySource::State::waiting) co_return read;
    bool woken = false;
    wake.expires_at(asio::steady_timer::time_point::max());
    source.on_readable([&] {
      woken = true;
      wake.cancel();
    });
    (void)co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
    // The wait can also end by a cancellation from outside; `woken` tells the two apart.
    if (!woken) throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace keelgard::http
