#pragma once
// The Responses dialect as the executors and the routing plan see them: the
// client's body with only the model and the kept input items replaced, or,
// for a local server that speaks only chat completions, the request in chat
// form with the answer written back as Responses; chat's key and rate-limit
// headers; usage from the answer's "usage" or the stream's closing event.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialects/responses/responses_request.hpp"
#include "dialects/responses/usage.hpp"
#include "routing/plan.hpp"
#include "server/dialect.hpp"
#include "translate/responses_request.hpp"

namespace keelgard::server {

class ResponsesDialect final : public Dialect {
 public:
  // Borrows the body, the request read from it, the client's authorization
  // and the usage reader for the life of the request. `query` is the
  // client's query string ("" or starting with "?"), sent along to the
  // remote side.
  ResponsesDialect(std::string_view body, const dialects::responses::ResponsesRequest& request,
                   const std::optional<std::string>& authorization, std::string_view query,
                   dialects::responses::UsageReader& usage_reader);
  ResponsesDialect(const ResponsesDialect&) = delete;
  ResponsesDialect& operator=(const ResponsesDialect&) = delete;

  // Valid while this object lives; the plan may ask it whether the request
  // translates to chat.
  routing::RoutingView routing_view(bool bypass);
  // Why the request cannot go to the local chat server, once the plan asked.
  const std::optional<std::string>& untranslatable_reason() const { return untranslatable_reason_; }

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
  metrics::DialectLabel metric_dialect() const override { return metrics::DialectLabel::responses; }
  std::expected<std::string, std::string> answer_body(const routing::Attempt& attempt, unsigned status,
                                                      std::string body) override;
  std::unique_ptr<http::BodyStream> answer_events(const routing::Attempt& attempt, unsigned status,
                                                  std::unique_ptr<http::BodyStream> events) override;

 private:
  // Reads the whole request as chat once, and keeps its tools for the answer.
  bool translates_to_chat();

  std::string_view body_;
  const dialects::responses::ResponsesRequest& request_;
  const std::optional<std::string>& authorization_;
  std::string_view query_;
  dialects::responses::UsageReader& usage_reader_;
  std::optional<bool> translates_;
  std::optional<std::string> untranslatable_reason_;
  std::vector<translate::ChatTool> chat_tools_;
};

}  // namespace keelgard::server
