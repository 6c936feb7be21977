#include "dialects/chat/chat_dialect.hpp"

#include <numeric>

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
                                       readers.usage_reader);
}

ChatDialect::ChatDialect(ChatCompletionRequest request, MessageSources sources, std::optional<std::string> authorization,
                         UsageReader& usage_reader)
    : OpenAiDialect(std::move(authorization)),
      request_(std::move(request)),
      sources_(std::move(sources)),
      usage_reader_(usage_reader),
      conversation_(sized_messages(request_.messages)) {}

routing::RoutingView ChatDialect::routing_view(bool bypass) {
  return routing::RoutingView{.model = request_.model,
                              .stream = request_.stream.value_or(false),
                              .bypass = bypass,
                              .client_key = client_key(authorization()),
                              .classification = classify_fast(request_.messages),
                              .conversation = conversation_};
}

std::string ChatDialect::request_body(const routing::BodyOverrides& overrides, bool streamed) const {
  RequestOverrides written{.stream_usage = streamed};
  if (overrides.model) written.model = *overrides.model;
  if (overrides.kept) written.messages = std::span<const std::size_t>(*overrides.kept);
  return to_json(request_, written, &sources_);
}

std::size_t ChatDialect::body_size_estimate() const {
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

std::string ChatDialect::local_url(std::string_view endpoint) const { return std::string(endpoint); }


std::optional<dialects::TokenCounts> ChatDialect::usage_in_answer(std::string_view body) {
  const auto usage = usage_reader_.read(body);
  if (!usage) return std::nullopt;
  return dialects::TokenCounts{usage->prompt_tokens.value_or(0), usage->completion_tokens.value_or(0)};
}

std::unique_ptr<dialects::StreamUsageFinder> ChatDialect::stream_usage() const {
  return std::make_unique<ChatStreamUsage>(&usage_reader_);
}

}  // namespace keelgard::dialects::chat
