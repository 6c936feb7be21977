/*
 * Adapts one chat-completion request to the Dialect interface, so that code holding only a Dialect
 * can send it on without knowing its format. Routing takes a view of the request; the executors
 * then ask for the body, URL and headers that suit a destination, and for the token counts in its
 * answer. Everything the constructor is given is held by reference, so this object must go before
 * the things it was built from.
 */
#pragma once
// Chat completions as the executors and the routing plan see them.

#include <optional>
#include <string>
#include <vector>

#include "intent/truncation.hpp"
#include "routing/plan.hpp"
#include "server/dialect.hpp"
#include "types/chat_request.hpp"
#include "types/message_sources.hpp"

namespace keelgard::server {

class ChatDialect final : public Dialect {
 public:
  // Borrows all four for the life of the request.
  ChatDialect(const types::ChatCompletionRequest& request, const std::optional<std::string>& authorization,
              UsageReader& usage_reader, const types::MessageSources& sources);

  // Valid while this object lives.
  routing::RoutingView routing_view(bool bypass) const;

  // Const and given its overrides on each call, so one request can be written out differently for
  // several attempts.
  std::string request_body(const routing::BodyOverrides& overrides, bool streamed) const override;
  std::size_t body_size_estimate() const override;
  std::string remote_url(std::string_view base_url) const override;
  std::string local_url(std::string_view endpoint) const override;
  http::Headers remote_headers(const config::UpstreamSelection& selection) const override;
  http::Headers local_headers() const override;
  std::string_view auth_source(const config::UpstreamSelection& selection) const override;
  void pass_on_headers(const http::Headers& from, http::Headers& to) const override;
  RateLimitHeaderName rate_limit_header() const override;
  std::optional<dialects::TokenCounts> usage_in_answer(std::string_view body) override;
  std::unique_ptr<dialects::StreamUsageFinder> stream_usage() const override;
  metrics::DialectLabel metric_dialect() const override { return metrics::DialectLabel::chat; }

 private:
  const types::ChatCompletionRequest& request_;
  // Refers to the caller's optional itself: a temporary passed to the constructor would be gone
  // before the first use.
  const std::optional<std::string>& authorization_;
  UsageReader& usage_reader_;
  const types::MessageSources& sources_;
  // Owned here, unlike the four borrowed members above.
  std::vector<intent::SizedMessage> conversation_;
};

}  // namespace keelgard::server
