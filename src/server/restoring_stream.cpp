/*
 * Passes on a remote answer's events with placeholders replaced, pulling upstream chunks until the
 * restorer yields text or the stream ends.
 */
#include "server/restoring_stream.hpp"

namespace keelgard::server {

// The restorer is built from the member, since the `redaction` parameter has already been moved
// from.
RestoringStream::RestoringStream(std::unique_ptr<http::BodyStream> events,
                                 std::shared_ptr<const guard::Redaction> redaction)
    : events_(std::move(events)), redaction_(std::move(redaction)), restorer_(*redaction_) {}

boost::asio::awaitable<http::BodyChunk> RestoringStream::next() {
  while (!ended_) {
    auto chunk = co_await events_->next();
    // An upstream error is passed on as is, without flushing what the restorer holds.
    if (!chunk) co_return chunk;
    std::string out;
    if (!*chunk) {
      ended_ = true;
      // The end of the stream flushes any held text as one last chunk; the next call then reports
      // the end.
      restorer_.finish(out);
    } else {
      out.reserve((*chunk)->size());
      restorer_.feed(**chunk, out);
    }
    // An empty result means the restorer is holding text back, so another chunk is read.
    if (!out.empty()) co_return std::optional<std::string>(std::move(out));
  }
  co_return std::optional<std::string>();
}

}  // namespace keelgard::server
