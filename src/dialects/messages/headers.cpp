/*
 * Decides which headers cross between client and upstream. Outgoing sets are built from an empty
 * list, so a client header is sent on only if a rule here picks it, and its value must be plain
 * text. The upstream's configured key takes precedence over the client's, and the reported auth
 * source follows the same test as the forwarding. For answers, a name test selects what goes back.
 */
#include "dialects/messages/headers.hpp"

#include <algorithm>

namespace keelgard::dialects::messages {
namespace {

constexpr std::string_view kDialectPrefix = "anthropic-";
constexpr std::string_view kRateLimitPrefix = "anthropic-ratelimit-";

// Visible ASCII (0x20-0x7E) and tab only: anything else cannot be passed on
// as a header value, nor taken as a key.
bool is_plain_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

// Shared by the forwarding and the auth source, so the log name and the headers sent agree. The
// comparison is exact and relies on lower-case names.
bool carries_client_key(std::string_view name) { return name == "x-api-key" || name == "authorization"; }

void add_dialect_headers(http::Headers& out, const http::Headers& client) {
  for (const auto& header : client) {
    if (header.name.starts_with(kDialectPrefix) && is_plain_text(header.value)) out.add(header.name, header.value);
  }
}

}  // namespace

std::optional<std::string> client_key(const http::Headers& client) {
  // An "x-api-key" with unprintable bytes does not end the search: the authorization value is
  // still tried.
  if (const auto api_key = client.find("x-api-key")) {
    if (is_plain_text(*api_key)) return std::string(*api_key);
  }
  const auto authorization = client.find("authorization");
  if (!authorization || !is_plain_text(*authorization)) return std::nullopt;
  if (!authorization->starts_with("Bearer ") && !authorization->starts_with("bearer ")) return std::nullopt;
  return std::string(authorization->substr(7));
}

http::Headers remote_request_headers(const http::Headers& client, const config::UpstreamSelection& selection) {
  http::Headers out;
  out.add("content-type", "application/json");
  add_dialect_headers(out, client);
  // Either the upstream's key or the client's headers, not both: sending both would show the
  // client's credential to an upstream that has its own. Without a configured key, a client that
  // sent both headers has both forwarded.
  if (selection.api_key) {
    out.add("x-api-key", *selection.api_key);
  } else {
    for (const auto& header : client) {
      if (carries_client_key(header.name) && is_plain_text(header.value)) out.add(header.name, header.value);
    }
  }
  if (selection.user_agent) out.add("user-agent", *selection.user_agent);
  return out;
}

http::Headers local_request_headers(const http::Headers& client) {
  http::Headers out;
  out.add("content-type", "application/json");
  add_dialect_headers(out, client);
  return out;
}

std::string_view auth_source(const http::Headers& client, const config::UpstreamSelection& selection) {
  if (selection.api_key) return "upstream-config";
  // True for an authorization value of another scheme too, such as "Basic ...": it is forwarded
  // although client_key finds no key in it.
  const bool forwards_key = std::any_of(client.begin(), client.end(), [](const http::Header& header) {
    return carries_client_key(header.name) && is_plain_text(header.value);
  });
  return forwards_key ? "client-passthrough" : "none";
}

bool is_passed_on(std::string_view name) {
  return name.starts_with(kRateLimitPrefix) || name == "retry-after" || name == "request-id";
}

http::Headers passed_on_headers(const http::Headers& answer) {
  http::Headers out;
  for (const auto& header : answer) {
    if (is_passed_on(header.name)) out.add(header.name, header.value);
  }
  return out;
}

bool is_rate_limit(std::string_view name) { return name.starts_with(kRateLimitPrefix); }

}  // namespace keelgard::dialects::messages
