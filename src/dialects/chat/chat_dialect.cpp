/*
 * Carries a chat request from the posted body to upstream bodies and URLs, and reads token counts
 * from the answer. read_request parses once and moves the request and its message sources into a
 * ChatDialect, whose request_body writes from them. The usage reader is borrowed from
 * WorkerReaders, so it must outlive the dialect.
 */
#include "dialects/chat/chat_dialect.hpp"

#include "dialects/chat/conversation.hpp"
#include "dialects/header_rules.hpp"
#include "dialects/chat/stream_usage.hpp"
#include "dialects/chat/request_writer.hpp"

namespace keelgard::dialects::chat {

std::expected<std::unique_ptr<Dialect>, Rejection> read_request(const http::Request& request,
                                                                WorkerReaders& readers) {
  MessageSources sources;
  auto parsed = readers.request_reader.read(request.body, &sources);
  if (!parsed) return std::unexpected(Rejection{parsed.error().status(), parsed.error().body()});
  return std::make_unique<ChatDialect>(std::move(*parsed), std::move(sources), authorization_value(request.headers),
                                       bypass_requested(request.headers), readers.usage_reader);
}

// Members are initialised in declaration order, whatever this list says: view_ reads request_, so
// request_ must be declared before it. The parameter has been moved from by then, hence the reads
// of request_.
ChatDialect::ChatDialect(ChatCompletionRequest request, MessageSources sources, std::optional<std::string> authorization,
                         bool bypass, UsageReader& usage_reader)
    : OpenAiDialect(std::move(authorization)),
      request_(std::move(request)),
      sources_(std::move(sources)),
      usage_reader_(usage_reader),
      view_{.model = request_.model,
            .stream = request_.stream.value_or(false),
            .bypass = bypass,
            .client_key = owned_client_key(),
            .classification = classify_fast(request_.messages),
            .conversation = sized_messages(request_.messages)} {}

std::string ChatDialect::request_body(const routing::BodyOverrides& overrides, bool streamed) const {
  // Written anew from the kept request on each call, so one attempt's overrides do not carry over
  // into the next.
  return to_json(request_, overrides, streamed ? StreamUsage::asked : StreamUsage::as_sent, &sources_);
}

std::string ChatDialect::remote_url(std::string_view base_url) const {
  constexpr std::string_view kPath = "/chat/completions";
  std::string url;
  url.reserve(base_url.size() + kPath.size());
  // Joined without looking at slashes: a base ending in "/v1" gives "/v1/chat/completions", so it
  // must come without a trailing slash.
  url.append(base_url).append(kPath);
  return url;
}

// Unlike remote_url, takes the endpoint as complete and adds no path.
std::string ChatDialect::local_url(std::string_view endpoint) const { return std::string(endpoint); }

std::optional<usage::TokenCounts> ChatDialect::usage_in_answer(std::string_view body) {
  const auto reported = usage_reader_.read(body);
  if (!reported) return std::nullopt;
  // A count missing from a reported usage becomes 0; nullopt is kept for an answer where no usage
  // was read.
  return usage::TokenCounts{reported->prompt_tokens.value_or(0), reported->completion_tokens.value_or(0)};
}

std::unique_ptr<dialects::StreamUsageFinder> ChatDialect::stream_usage() const {
  // The finder shares the reader that usage_in_answer uses, by address.
  return std::make_unique<ChatStreamUsage>(&usage_reader_);
}

}  // namespace keelgard::dialects::chat
