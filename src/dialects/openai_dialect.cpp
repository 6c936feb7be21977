/*
 * Holds the header rules for both directions: what goes to a remote upstream or the local server,
 * and which answer headers go back to the client. The client's authorization, fixed at
 * construction, is the only state.
 */
#include "dialects/openai_dialect.hpp"

namespace keelgard::dialects {

bool is_openai_rate_limit_header(std::string_view lower_name) {
  return lower_name.starts_with("x-ratelimit-") || lower_name.starts_with("x-request-limit");
}

http::Headers OpenAiDialect::remote_headers(const config::UpstreamSelection& selection) const {
  http::Headers headers;
  headers.reserve(3);
  headers.add("content-type", "application/json");
  // The configured key comes first, and the client's authorization is sent only in its absence,
  // never both.
  if (selection.api_key) headers.add("authorization", "Bearer " + *selection.api_key);
  else if (authorization_) headers.add("authorization", *authorization_);
  if (selection.user_agent) headers.add("user-agent", *selection.user_agent);
  return headers;
}

std::optional<std::string> OpenAiDialect::owned_client_key() const {
  const auto key = client_key(authorization_);
  if (!key) return std::nullopt;
  return std::string(*key);
}

http::Headers OpenAiDialect::local_headers() const {
  http::Headers headers;
  headers.add("content-type", "application/json");
  return headers;
}

// Tests the same sources in the same order as remote_headers; a change to one must be made in the
// other, or the label will not match the key sent.
std::string_view OpenAiDialect::auth_source(const config::UpstreamSelection& selection) const {
  if (selection.api_key) return "upstream-config";
  return authorization_ ? "client-passthrough" : "none";
}

void OpenAiDialect::pass_on_headers(const http::Headers& from, http::Headers& to) const {
  for (const auto& header : from) {  // names arrive in lower case
    // SDKs wait as long as "retry-after" says before they retry a 429 or 503;
    // without it they retry at once and make the limit worse.
    const bool named = is_openai_rate_limit_header(header.name) || header.name == "retry-after" ||
                       header.name == "retry-after-ms";
    // Checking the value as well as the name keeps text that is not plain out of the client's
    // headers; such a header is dropped, not repaired.
    if (named && is_plain_header_text(header.value)) to.add(header.name, header.value);
  }
}

}  // namespace keelgard::dialects
