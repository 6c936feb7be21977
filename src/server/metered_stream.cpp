/*
 * Pulls one chunk at a time from the inner stream, metering its size before handing it on.
 */
#include "server/metered_stream.hpp"

namespace keelgard::server {

boost::asio::awaitable<http::BodyChunk> MeteredStream::next() {
  http::BodyChunk item = co_await inner_->next();
  if (item && item->has_value())
    meter_.sent((**item).size());
  else
    meter_.finish();
  co_return item;
}

}  // namespace keelgard::server
