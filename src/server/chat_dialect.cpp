/*
 * Adapts a parsed chat-completions request to what routing and the executors ask for. The routing
 * view goes to the planner, and the overrides and upstream selection it settles on come back as
 * arguments to build the body, URL and headers of an attempt. The methods that build these are
 * const, so a remote fallback can be built from the same request after a local attempt. Token
 * usage is read back through one shared reader, for whole answers and streams alike.
 */
#include "server/chat_dialect.hpp"

#include <numeric>

#include "intent/fast_classifier.hpp"
#include "server/chat_request_headers.hpp"
#include "server/openai_call_headers.hpp"
#include "server/sse_usage.hpp"
#include "server/upstream_exchange.hpp"
#include "types/chat_request_writer.hpp"

namespace keelgard::server {

ChatDialect::ChatDialect(const types::ChatCompletionRequest& request, const std::optional<std::string>& authorization,
                         UsageReader& usage_reader, const types::MessageSources& sources)
    : request_(request),
      authorization_(authorization),
      usage_reader_(usage_reader),
      sources_(sources),
      conversation_(intent::sized_messages(request.messages)) {}

routing::RoutingView ChatDialect::routing_view(bool bypass) const {
  // Fields not named keep their defaults, which suit this format: protocol chat, no pinned text,
  // no remote state. A request that leaves out stream counts as not streamed.
  return routing::RoutingView{.model = request_.model,
                              .stream = request_.stream.value_or(false),
                              .bypass = bypass,
                              .client_key = client_key(authorization_),
                              .classification = intent::FastClassifier::classify_fast(request_.messages),
                              .conversation = conversation_};
}

std::string ChatDialect::request_body(const routing::BodyOverrides& overrides, bool streamed) const {
  // An override that is not set leaves that part to the client's request. A streamed attempt also
  // sets stream_usage, whatever the plan says.
  types::RequestOverrides written{.stream_usage = streamed};
  if (overrides.model) written.model = *overrides.model;
  // The span views the list inside overrides without copying it, so it must not be used beyond
  // this call.
  if (overrides.kept) written.messages = std::span<const std::size_t>(*overrides.kept);
  return types::to_json(request_, written, &sources_);
}

std::size_t ChatDialect::body_size_estimate() const {
  // The start value fixes the type of the sum: a plain 0 would total in int. Items of 1200 and 300
  // give 1500, and an empty conversation gives 0; fields outside the conversation are not counted.
  return std::accumulate(conversation_.begin(), conversation_.end(), std::size_t{0},
                         [](std::size_t total, const intent::SizedMessage& item) { return total + item.size; });
}

std::string ChatDialect::remote_url(std::string_view base_url) const {
  constexpr std::string_view kPath = "/chat/completions";
  std::string url;
  url.reserve(base_url.size() + kPath.size());
  url.append(base_url).append(kPath);
  return url;
}

// Unlike the remote base URL, a local endpoint is already complete, so no path is appended.
std::string ChatDialect::local_url(std::string_view endpoint) const { return std::string(endpoint); }

http::Headers ChatDialect::remote_headers(const config::UpstreamSelection& selection) const {
  return openai_remote_headers(selection, authorization_);
}

http::Headers ChatDialect::local_headers() const { return openai_local_headers(); }

std::string_view ChatDialect::auth_source(const config::UpstreamSelection& selection) const {
  // Must be given the same selection and authorization as remote_headers, or the source named
  // would not belong to the headers sent.
  return openai_auth_source(selection, authorization_);
}

void ChatDialect::pass_on_headers(const http::Headers& from, http::Headers& to) const {
  copy_rate_limit_headers(from, to);
}

RateLimitHeaderName ChatDialect::rate_limit_header() const { return is_chat_rate_limit_header; }

std::optional<dialects::TokenCounts> ChatDialect::usage_in_answer(std::string_view body) {
  const auto usage = usage_reader_.read(body);
  if (!usage) return std::nullopt;
  // A count missing from a usage that was read becomes 0, so 12 prompt tokens alone give 12 and 0.
  // No usage at all gives nothing, which keeps unknown apart from zero.
  return dialects::TokenCounts{usage->prompt_tokens.value_or(0), usage->completion_tokens.value_or(0)};
}

std::unique_ptr<dialects::StreamUsageFinder> ChatDialect::stream_usage() const {
  // The finder gets a pointer to the reader that usage_in_answer uses, so that reader has to
  // outlive the stream.
  return std::make_unique<ChatStreamUsage>(&usage_reader_);
}

}  // namespace keelgard::server
