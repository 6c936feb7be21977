#pragma once
// What the OpenAI formats (chat completions, Responses) share as dialects:
// their header rules. A remote upstream gets its own key when it has one,
// else the client's authorization as it came, and its user agent; the local
// server gets neither. The answer's rate limits go on to the client.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "dialects/dialect.hpp"
#include "dialects/header_rules.hpp"
#include "http/message.hpp"

namespace keelgard::dialects {

// The rate-limit headers of an OpenAI answer: "x-ratelimit-*" and
// "x-request-limit*".
bool is_openai_rate_limit_header(std::string_view lower_name);

class OpenAiDialect : public Dialect {
 public:
  http::Headers remote_headers(const config::UpstreamSelection& selection) const final;
  http::Headers local_headers() const final;
  // "upstream-config", "client-passthrough" or "none".
  std::string_view auth_source(const config::UpstreamSelection& selection) const final;
  // The rate limits, and "retry-after" and "retry-after-ms", with plain
  // values, in the upstream's order.
  void pass_on_headers(const http::Headers& from, http::Headers& to) const final;
  RateLimitHeaderName rate_limit_header() const final { return is_openai_rate_limit_header; }

 protected:
  // The client's "authorization" value, when it is plain header text.
  explicit OpenAiDialect(std::optional<std::string> authorization) : authorization_(std::move(authorization)) {}
  const std::optional<std::string>& authorization() const { return authorization_; }
  // The key the client's authorization carries, for the routing view.
  std::optional<std::string> owned_client_key() const;

 private:
  std::optional<std::string> authorization_;
};

}  // namespace keelgard::dialects
