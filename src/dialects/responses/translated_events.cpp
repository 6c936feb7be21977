/*
 * Pulls pieces of the chat stream and returns from next() as soon as one of them yields Responses
 * text. An empty optional marks the end and an error value a failure. All pieces pass in order
 * through one translation object, which carries the state between them.
 */
#include "dialects/responses/translated_events.hpp"

#include <optional>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "text/one_line.hpp"

namespace keelgard::dialects::responses {

TranslatedEventStream::TranslatedEventStream(std::unique_ptr<http::BodyStream> chat_events,
                                             translate::ChatStreamTranslation translation,
                                             bool early_failure_is_error)
    : chat_events_(std::move(chat_events)), translation_(std::move(translation)),
      early_failure_is_error_(early_failure_is_error) {}

boost::asio::awaitable<http::BodyChunk> TranslatedEventStream::next() {
  while (!ended_) {
    http::BodyChunk piece = co_await chat_events_->next();
    if (!piece) co_return piece;
    std::expected<std::string, translate::Untranslatable> events;
    if (piece->has_value()) {
      events = translation_.feed(**piece);
    } else {
      // The end of the chat stream can still produce closing events. They go out from this call,
      // and the flag makes the following call return the end without reading again.
      ended_ = true;
      events = translation_.finish();
    }
    if (!events) co_return refused(std::move(events.error().reason));
    // A piece that completes no event (a line cut in two, a keep-alive
    // comment) gives the client nothing yet.
    if (!events->empty()) co_return std::optional<std::string>(std::move(*events));
  }
  co_return std::optional<std::string>();
}

// The rest of the local stream is not wanted: dropping it closes its connection.
http::BodyChunk TranslatedEventStream::refused(std::string reason) {
  ended_ = true;
  chat_events_.reset();
  // Once events have been written the client holds part of an answer, so the failure has to be
  // told inside that same stream.
  if (early_failure_is_error_ && !translation_.has_written()) {
    return std::unexpected(
        http::ClientError{http::ClientErrorKind::decode, "Local LLM stream not translatable: " + reason, {}});
  }
  const log::RequestIdScope request(request_id_);
  KG_WARN(log::Target::server, "Local LLM stream not translatable, answer ended as failed: {}",
          text::one_line(reason));
  // Goes out as an ordinary piece; the next call then finds ended_ set and returns the end.
  return std::optional<std::string>(translation_.fail(reason));
}

}  // namespace keelgard::dialects::responses
