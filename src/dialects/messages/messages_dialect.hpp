#pragma once
// The Messages dialect as the executors and the routing plan see them: the
// client's body with only the model and the kept messages replaced, its
// "anthropic-*" and key headers, its usage in answers and event streams, and
// its rate-limit headers.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dialects/messages/messages_request.hpp"
#include "dialects/messages/request_reader.hpp"
#include "dialects/rejection.hpp"
#include "http/message.hpp"
#include "dialects/messages/usage.hpp"
#include "routing/plan.hpp"
#include "dialects/dialect.hpp"

namespace keelgard::dialects::messages {

// What one worker keeps from Messages request to Messages request: the
// readers' buffers grow once to the largest body seen.
struct WorkerReaders {
  RequestReader request_reader;
  UsageReader usage_reader;
};

// Reads a posted Messages body (declared as JSON) into a record of where its
// parts are; a refusal names the field. The client's request outlives what
// is read: its body, headers and query string are borrowed.
std::expected<std::unique_ptr<Dialect>, Rejection> read_request(const http::Request& request,
                                                                WorkerReaders& readers);

class MessagesDialect final : public Dialect {
 public:
  // Borrows the body, the client's headers and the usage reader for the life
  // of the request. `query` is the client's query string ("" or starting
  // with "?"), sent along with every attempt.
  // The routing view is completed here: the client's key and wish to bypass
  // from its headers, the classification of its last user text.
  MessagesDialect(std::string_view body, MessagesRequest request, const http::Headers& client_headers,
                  std::string_view query, UsageReader& usage_reader);
  MessagesDialect(const MessagesDialect&) = delete;
  MessagesDialect& operator=(const MessagesDialect&) = delete;

  const routing::RoutingView& routing_view() const override { return request_.view; }
  // The client's query string, sent along with every call.
  std::string_view query() const { return query_; }

  std::string request_body(const routing::BodyOverrides& overrides, bool streamed) const override;
  std::string remote_url(std::string_view base_url) const override;
  std::string local_url(std::string_view endpoint) const override;
  http::Headers remote_headers(const config::UpstreamSelection& selection) const override;
  http::Headers local_headers() const override;
  std::string_view auth_source(const config::UpstreamSelection& selection) const override;
  void pass_on_headers(const http::Headers& from, http::Headers& to) const override;
  RateLimitHeaderName rate_limit_header() const override;
  std::optional<usage::TokenCounts> usage_in_answer(std::string_view body) override;
  std::unique_ptr<dialects::StreamUsageFinder> stream_usage() const override;
  metrics::DialectLabel metric_dialect() const override { return metrics::DialectLabel::messages; }

 private:
  std::string_view body_;
  MessagesRequest request_;
  const http::Headers& client_headers_;
  std::string_view query_;
  UsageReader& usage_reader_;
};

}  // namespace keelgard::dialects::messages
