#pragma once
// Which names the service answers to. A web page can point a host name of its
// own at 127.0.0.1 (DNS rebinding); the browser then counts the service as the
// page's own origin, so only the Host a request names tells such a request
// from one of the user's own tools.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace keelgard::server {

// The host and port of a Host header (or HTTP/2 :authority). An IPv6 literal
// keeps its brackets; the port is empty when none is given.
struct HostAuthority {
  std::string_view host;
  std::string_view port;
};

// Nothing when the text is no host[:port]: a bracketed IPv6 literal or a
// name or address free of '@', '/' and blanks, and a port of digits only.
std::optional<HostAuthority> parse_host_authority(std::string_view text);

// localhost, a name under .localhost, an address in 127.0.0.0/8, or [::1].
bool is_loopback_host(std::string_view host);

enum class HostVerdict { allowed, missing, malformed, not_allowed };

// Loopback names and addresses, the host of `bind` (any port) and the entries
// of `allowed_hosts` (a host alone allows every port, host:port that port
// only) are answered. No Host (or an empty one) is missing; two that differ,
// or one that is no host[:port], malformed.
HostVerdict check_host(const http::Headers& headers, std::string_view bind,
                       const std::vector<std::string>& allowed_hosts);

}  // namespace keelgard::server
