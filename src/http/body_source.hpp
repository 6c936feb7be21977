#pragma once
// A request body that is still arriving while it is passed on: whoever
// forwards it reads what has come so far without waiting, and asks to be
// woken when a read that found nothing would find something. The server's
// sessions produce one per streamed request; the outbound client reads one
// as a transfer's upload.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace keelgard::http {

class BodySource {
 public:
  enum class State {
    data,     // `size` bytes were copied
    waiting,  // nothing yet: ask to be woken
    end,      // the body is complete
    failed,   // the body will not complete (the client left, broke its framing, or went past a limit)
  };
  struct Read {
    State state = State::waiting;
    std::size_t size = 0;
  };

  virtual ~BodySource() = default;

  // The length the client announced, if it did.
  virtual std::optional<std::uint64_t> length() const = 0;
  virtual Read read(std::span<char> into) = 0;
  // `wake` runs once, the next time a read could give something other than
  // `waiting`. It may run inside the producer's own work, so it must only
  // schedule what follows. An empty function takes a waiting wake-up back.
  virtual void on_readable(std::function<void()> wake) = 0;
};

// Reads from `source`, waiting (on the calling coroutine's executor) while
// nothing has come. A cancelled wait ends the coroutine with operation_aborted.
boost::asio::awaitable<BodySource::Read> read_when_ready(BodySource& source, std::span<char> into);

}  // namespace keelgard::http
