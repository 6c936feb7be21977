#pragma once
// The Messages dialect as the executors and the routing plan see them: the
// client's body with only the model and the kept messages replaced, its
// "anthropic-*" and key headers, its usage in answers and event streams, and
// its rate-limit headers.

#include <optional>
#include <string>
#include <string_view>

#include "dialects/messages/messages_request.hpp"
#include "dialects/messages/usage.hpp"
#include "routing/plan.hpp"
#include "server/dialect.hpp"

namespace keelgard::server {

class MessagesDialect final : public Dialect {
 public:
  // Borrows the body, the request read from it, the client's headers and the
  // usage reader for the life of the request. `query` is the client's query
  // string ("" or starting with "?"), sent along with every attempt.
  MessagesDialect(std::string_view body, const dialects::messages::MessagesRequest& request,
                  const http::Headers& client_headers, std::string_view query,
                  dialects::messages::UsageReader& usage_reader);

  // Valid while this object lives.
  routing::RoutingView routing_view(bool bypass) const;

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
  metrics::DialectLabel metric_dialect() const override { return metrics::DialectLabel::messages; }

 private:
  std::string_view body_;
  const dialects::messages::MessagesRequest& request_;
  const http::Headers& client_headers_;
  std::string_view query_;
  dialects::messages::UsageReader& usage_reader_;
  std::optional<std::string> client_key_;
};

}  // namespace keelgard::server
