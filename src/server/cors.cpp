/*
 * Decides from an Origin value whether a page may be served, and writes the cross-origin headers
 * of answers. The decision lies wholly in origin_allowed; the two header functions see no request
 * and write the same values each time, so they turn nobody away.
 */
#include "server/cors.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace keelgard::server {
namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

// The host of "scheme://host[:port]", without the port; IPv6 keeps brackets.
std::string_view origin_host(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme_end + 3);
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return {};
    const auto after = rest.substr(close + 1);
    // After the bracket only a port may follow: "[::1]:8080" passes, "[::1].example" does not.
    if (!after.empty() && !after.starts_with(':')) return {};
    return rest.substr(0, close + 1);
  }
  const auto colon = rest.find(':');
  // Without a colon the position is npos, and substr then takes the whole rest.
  const auto host = rest.substr(0, colon);
  if (host.find_first_of("/?#@") != std::string_view::npos) return {};
  return host;
}

}  // namespace

bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed_origins) {
  // A configured origin must match in full, scheme and port included, and in the same letter case.
  // The loopback names below match with any scheme and port.
  for (const auto& allowed : allowed_origins)
    if (allowed == "*" || allowed == origin) return true;
  const auto host = origin_host(origin);
  return text::equals_ignoring_ascii_case(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

http::Response preflight_response() {
  http::Response response = http::Response::empty(200);
  response.headers.add("access-control-allow-origin", "*");
  response.headers.add("access-control-allow-methods", "GET,POST,OPTIONS");
  response.headers.add("access-control-allow-headers", "*");
  response.headers.add("vary", kVary);
  return response;
}

void add_cors_headers(http::Response& response) {
  response.headers.add("access-control-allow-origin", "*");
  response.headers.add("vary", kVary);
}

}  // namespace keelgard::server
