#pragma once
// The body of a translated streamed answer: the local server's chat event
// stream, pulled piece by piece, handed on as the Responses events each
// piece completes. Nothing waits for more of the stream than the events it
// completes; a stream cut off mid-way is cut off for the client too, without
// the closing events.
//
// A stream that is no chat stream (see ChatStreamTranslation) ends the
// answer as "response.failed" naming the cause, never as a silent
// "response.completed". When the request may still go elsewhere
// (`early_failure_is_error`), such a failure before any event was written is
// a decode error instead, so the executor can fall back.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "http/message.hpp"
#include "log/request_id.hpp"
#include "translate/chat_stream.hpp"

namespace keelgard::dialects::responses {

class TranslatedEventStream final : public http::BodyStream {
 public:
  TranslatedEventStream(std::unique_ptr<http::BodyStream> chat_events, translate::ChatStreamTranslation translation,
                        bool early_failure_is_error);

  boost::asio::awaitable<http::BodyChunk> next() override;

 private:
  http::BodyChunk refused(std::string reason);

  std::unique_ptr<http::BodyStream> chat_events_;
  translate::ChatStreamTranslation translation_;
  bool early_failure_is_error_;
  bool ended_ = false;
  // Read after its handler has ended: its line names the request it was made for.
  log::RequestId request_id_ = log::current_request_id();
};

}  // namespace keelgard::dialects::responses
