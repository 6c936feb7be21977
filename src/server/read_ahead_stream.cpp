/*
 * Replays the piece pulled earlier, then passes each call on to the wrapped stream.
 */
#include "server/read_ahead_stream.hpp"

#include <utility>

namespace keelgard::server {

ReadAheadStream::ReadAheadStream(std::optional<std::string> first, std::unique_ptr<http::BodyStream> rest)
    : first_(std::move(first)), rest_(std::move(rest)) {}

boost::asio::awaitable<http::BodyChunk> ReadAheadStream::next() {
  if (first_) {
    http::BodyChunk first = std::move(*first_);
    // A moved-from optional still counts as filled; without the reset the piece would come again.
    first_.reset();
    co_return first;
  }
  co_return co_await rest_->next();
}

}  // namespace keelgard::server
