/*
 * Carries one Responses request from its reading to its answer. The body is read into a record,
 * headers complete the view that routing looks at, and each attempt's body is then made either by
 * splicing the client's bytes or from the chat translation. That translation exists only after
 * read_as_chat() has succeeded, and its tools are used again when a chat answer is turned back.
 * Whether an answer is translated hangs on the attempt, not on the request, so one request can
 * serve both kinds of server.
 */
#include "dialects/responses/responses_dialect.hpp"

#include "dialects/responses/request_writer.hpp"
#include "intent/fast_classifier.hpp"
#include "dialects/header_rules.hpp"
#include "http/request_query.hpp"
#include "log/log.hpp"
#include "text/one_line.hpp"
#include "dialects/responses/translated_events.hpp"
#include "translate/responses_answer.hpp"

namespace keelgard::dialects::responses {
namespace {

// Stands for the tool list when no chat translation is held, so the answer paths have a list to
// pass either way.
const std::vector<translate::ChatTool> kNoTools;

}  // namespace

// A rejection from the reader ends here unchanged, before any dialect is built.
std::expected<std::unique_ptr<Dialect>, Rejection> read_request(const http::Request& request,
                                                                WorkerReaders& readers) {
  auto read = readers.request_reader.read(request.body);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_unique<ResponsesDialect>(request.body, std::move(*read), authorization_value(request.headers),
                                            bypass_requested(request.headers), http::query_of(request), readers);
}

ResponsesDialect::ResponsesDialect(std::string_view body, ResponsesRequest request,
                                   std::optional<std::string> authorization, bool bypass, std::string_view query,
                                   WorkerReaders& readers)
    : OpenAiDialect(std::move(authorization)),
      body_(body),
      request_(std::move(request)),
      query_(query),
      usage_reader_(readers.usage_reader),
      chat_translator_(readers.chat_translator) {
  // A reference, so what is set here lands in the view that routing_view() returns. The reader saw
  // only the body; the header and key fields are added now. A request without user text is
  // classified as an empty string.
  routing::RoutingView& view = request_.view;
  view.bypass = bypass;
  view.client_key = owned_client_key();
  view.classification = intent::FastClassifier::classify_text(view.last_user_text.value_or(std::string()));
  view.protocol = config::Protocol::responses;
  view.remote_state = request_.remote_state.has_value();
}

// Stored state is named first, so when both reasons hold only that one is logged. When neither
// holds, the choice was routing's own and nothing is logged.
void ResponsesDialect::planned(const routing::Plan& plan) const {
  if (plan.first.is_local()) return;
  if (request_.remote_state) {
    KG_DEBUG(log::Target::server, "Responses request needs state only the remote side keeps ({}): not local",
             text::one_line(*request_.remote_state));
  } else if (untranslatable_reason_) {
    KG_DEBUG(log::Target::server, "Responses request does not translate to chat completions ({}): not local",
             text::one_line(*untranslatable_reason_));
  }
}

// Translates at most once: the flag is set before the attempt, so a failed translation is not
// tried again and its reason stays for planned(). The outcome reaches routing through the view.
void ResponsesDialect::read_as_chat() {
  if (read_as_chat_) return;
  read_as_chat_ = true;
  auto translation = chat_translator_.translate(body_);
  if (translation) {
    chat_ = std::move(*translation);
  } else {
    untranslatable_reason_ = std::move(translation.error().reason);
  }
  request_.view.reads_as_chat = chat_.has_value();
}

std::string ResponsesDialect::request_body(const routing::BodyOverrides& overrides, bool /*streamed*/) const {
  // A Responses stream always ends with its usage: nothing to ask for.
  if (!overrides.translated_to_chat) return responses::write_request(body_, request_, overrides);
  // The plan sends a request in chat form only once it read as chat whole,
  // so the kept items are translated already.
  if (!chat_) return std::string();
  // Without an override the chat form names the client's own model. A null kept pointer means no
  // selection was made, which is not the same as an empty one.
  const std::string_view model = overrides.model ? std::string_view(*overrides.model) : request_.view.model;
  return chat_->body(model, overrides.kept ? &*overrides.kept : nullptr);
}

// The query already brings its own "?", so it is appended as it stands: a base of "B" with "?a=1"
// gives "B/responses?a=1".
std::string ResponsesDialect::remote_url(std::string_view base_url) const {
  std::string url(base_url);
  url += "/responses";
  url += query_;
  return url;
}

// The endpoint is taken as the full address: no path is added, and the client's query is not
// passed on.
std::string ResponsesDialect::local_url(std::string_view endpoint) const { return std::string(endpoint); }

std::optional<usage::TokenCounts> ResponsesDialect::usage_in_answer(std::string_view body) {
  return usage_reader_.in_answer(body);
}

// Each stream gets its own finder with its own parser, since the finder remembers whether this
// stream was counted.
std::unique_ptr<dialects::StreamUsageFinder> ResponsesDialect::stream_usage() const {
  return std::make_unique<responses::StreamUsage>();
}

// A chat server's refusals are in the OpenAI error shape, which Responses
// clients read as well: only answers are translated.
std::expected<std::string, std::string> ResponsesDialect::answer_body(const routing::Attempt& attempt,
                                                                      unsigned status, std::string body) {
  if (!attempt.body.translated_to_chat || !http::is_success(status)) return body;
  auto answer = translate::responses_answer_from_chat(body, chat_ ? chat_->chat_tools : kNoTools);
  if (!answer) return std::unexpected("answer not translatable (" + answer.error().reason + ")");
  return std::move(*answer);
}

std::unique_ptr<http::BodyStream> ResponsesDialect::answer_events(const routing::Attempt& attempt, unsigned status,
                                                                  std::unique_ptr<http::BodyStream> events) {
  if (!attempt.body.translated_to_chat || !http::is_success(status)) return events;
  // The last argument tells the stream whether a read failure may still fall back; if so, an early
  // translation failure is returned as an error.
  return std::make_unique<TranslatedEventStream>(std::move(events), translate::ChatStreamTranslation(chat_ ? chat_->chat_tools : kNoTools),
                                                 attempt.falls_back.covers(routing::Failure::read));
}

}  // namespace keelgard::dialects::responses
