/*
 * Pulls pieces of a chat stream from an upstream body and gives their translation out, one
 * non-empty text per call to next(). The upstream's end first yields the translation's closing
 * text, if there is any, and then an empty optional as the end marker. An upstream error is passed
 * on untouched.
 */
#include "server/translated_events.hpp"

#include <optional>
#include <string>
#include <utility>

namespace keelgard::server {

TranslatedEventStream::TranslatedEventStream(std::unique_ptr<http::BodyStream> chat_events,
                                             translate::ChatStreamTranslation translation)
    : chat_events_(std::move(chat_events)), translation_(std::move(translation)) {}

boost::asio::awaitable<http::BodyChunk> TranslatedEventStream::next() {
  while (!ended_) {
    http::BodyChunk piece = co_await chat_events_->next();
    if (!piece) co_return piece;
    if (!piece->has_value()) {
      // Set before finish(), so the closing text is asked for once; later calls skip the loop and
      // report the end again.
      ended_ = true;
      std::string closing = translation_.finish();
      if (closing.empty()) break;
      co_return std::optional<std::string>(std::move(closing));
    }
    auto events = translation_.feed(**piece);
    if (!events) {
      co_return std::unexpected(http::ClientError{
          http::ClientErrorKind::decode, "Local LLM stream not translatable: " + events.error().reason, {}});
    }
    // A piece that completes no event (a line cut in two, a keep-alive
    // comment) gives the client nothing yet.
    if (!events->empty()) co_return std::optional<std::string>(std::move(*events));
  }
  co_return std::optional<std::string>();
}

}  // namespace keelgard::server
