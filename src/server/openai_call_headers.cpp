/*
 * Builds the headers for OpenAI-format calls and names where their credential comes from. Both
 * remote functions test the configured key first and the client's authorization second; they must
 * keep the same order, or the name would not match the header sent.
 */
#include "server/openai_call_headers.hpp"

namespace keelgard::server {

http::Headers openai_remote_headers(const config::UpstreamSelection& selection,
                                    const std::optional<std::string>& authorization) {
  http::Headers headers;
  headers.reserve(3);
  headers.add("content-type", "application/json");
  // The configured key is bare and gets its scheme here; the client's value is a whole header
  // value.
  if (selection.api_key) headers.add("authorization", "Bearer " + *selection.api_key);
  else if (authorization) headers.add("authorization", *authorization);
  if (selection.user_agent) headers.add("user-agent", *selection.user_agent);
  return headers;
}

http::Headers openai_local_headers() {
  http::Headers headers;
  headers.add("content-type", "application/json");
  return headers;
}

std::string_view openai_auth_source(const config::UpstreamSelection& selection,
                                    const std::optional<std::string>& authorization) {
  if (selection.api_key) return "upstream-config";
  return authorization ? "client-passthrough" : "none";
}

}  // namespace keelgard::server
