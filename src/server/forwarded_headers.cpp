/*
 * Decides which headers pass between client and upstream on a pass-through, one function for each
 * direction. Both first gather the options named by the message's own Connection headers, then
 * copy the rest in order, dropping connection-bound headers and those the next sender sets itself.
 * The request direction also settles the credential and user agent, replacing them in place or
 * appending them when the client sent none.
 */
#include "server/forwarded_headers.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "dialects/header_rules.hpp"
#include "text/ascii.hpp"

namespace keelgard::server {
namespace {

constexpr std::array<std::string_view, 6> kHopByHop = {"connection", "keep-alive", "te",
                                                       "trailer",    "transfer-encoding", "upgrade"};

// The names a message's Connection headers list ("close" and "keep-alive" among them).
std::vector<std::string_view> connection_options(const http::Headers& headers) {
  // The names are views into the values of `headers`, so `headers` must outlive the result.
  // "close, , X-Trace" gives "close" and "X-Trace": blanks are trimmed and empty items skipped.
  std::vector<std::string_view> names;
  for (const auto& header : headers) {
    if (header.name != "connection") continue;
    std::string_view rest = header.value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto name = text::trim(rest.substr(0, comma));
      if (!name.empty()) names.push_back(name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return names;
}

// Names arrive in lower case (http::Headers); listed options may not.
bool stops_here(std::string_view name, const std::vector<std::string_view>& options) {
  if (name.starts_with("proxy-")) return true;
  if (std::find(kHopByHop.begin(), kHopByHop.end(), name) != kHopByHop.end()) return true;
  return std::any_of(options.begin(), options.end(),
                     [&](std::string_view option) { return text::equals_ignoring_ascii_case(option, name); });
}

}  // namespace

http::Headers upstream_request_headers(const http::Headers& client, const config::UpstreamSelection& destination) {
  const auto options = connection_options(client);
  // The configured key wins over whatever the client sent; nothing here means no Authorization
  // goes out at all.
  const std::optional<std::string> authorization =
      destination.api_key ? std::optional<std::string>("Bearer " + *destination.api_key) : dialects::authorization_value(client);
  bool authorization_sent = false;
  bool user_agent_sent = false;
  http::Headers out;
  for (const auto& header : client) {
    if (stops_here(header.name, options)) continue;
    if (header.name == "host" || header.name == "content-length" || header.name == "expect") continue;
    if (header.name == "authorization") {
      if (authorization && !authorization_sent) out.add(header.name, *authorization);
      // Set even when nothing was added, so a repeated Authorization is dropped and at most one is
      // sent.
      authorization_sent = true;
    } else if (header.name == "user-agent" && destination.user_agent) {
      if (!user_agent_sent) out.add(header.name, *destination.user_agent);
      user_agent_sent = true;
    } else {
      out.add(header.name, header.value);
    }
  }
  // Reached when the loop met no such header, so a configured key or user agent still goes out, at
  // the end.
  if (authorization && !authorization_sent) out.add("authorization", *authorization);
  if (destination.user_agent && !user_agent_sent) out.add("user-agent", *destination.user_agent);
  return out;
}

http::Headers client_answer_headers(const http::Headers& upstream) {
  const auto options = connection_options(upstream);
  http::Headers out;
  for (const auto& header : upstream) {
    if (stops_here(header.name, options)) continue;
    if (header.name == "content-length" || header.name == "access-control-allow-origin") continue;
    out.add(header.name, header.value);
  }
  return out;
}

}  // namespace keelgard::server
