#pragma once
// Chat completions as the executors and the routing plan see them.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "routing/plan.hpp"
#include "dialects/dialect.hpp"
#include "dialects/openai_dialect.hpp"
#include "dialects/chat/chat_request.hpp"
#include "dialects/chat/message_sources.hpp"
#include "dialects/chat/request_reader.hpp"
#include "dialects/chat/usage.hpp"
#include "http/message.hpp"

namespace keelgard::dialects::chat {

// What one worker keeps from chat request to chat request: the readers'
// buffers grow once to the largest body seen.
struct WorkerReaders {
  ChatRequestReader request_reader;
  UsageReader usage_reader;
};

// Reads a posted chat-completion body (declared as JSON) into the request
// model, noting its unchanged messages so that attempts copy them as they
// came. A refusal is 400 for malformed JSON, 422 for JSON that is no request,
// in plain text. The request outlives what is read, which points into its
// body.
std::expected<std::unique_ptr<Dialect>, Rejection> read_request(const http::Request& request,
                                                                WorkerReaders& readers);

class ChatDialect final : public OpenAiDialect {
 public:
  // Borrows the usage reader for the life of the request.
  ChatDialect(ChatCompletionRequest request, MessageSources sources, std::optional<std::string> authorization,
              bool bypass, UsageReader& usage_reader);
  ChatDialect(const ChatDialect&) = delete;
  ChatDialect& operator=(const ChatDialect&) = delete;

  const routing::RoutingView& routing_view() const override { return view_; }

  std::string request_body(const routing::BodyOverrides& overrides, bool streamed) const override;
  std::string remote_url(std::string_view base_url) const override;
  std::string local_url(std::string_view endpoint) const override;
  std::optional<usage::TokenCounts> usage_in_answer(std::string_view body) override;
  std::unique_ptr<dialects::StreamUsageFinder> stream_usage() const override;
  metrics::DialectLabel metric_dialect() const override { return metrics::DialectLabel::chat; }

 private:
  ChatCompletionRequest request_;
  MessageSources sources_;
  UsageReader& usage_reader_;
  routing::RoutingView view_;
};

}  // namespace keelgard::dialects::chat
