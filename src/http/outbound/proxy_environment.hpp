#pragma once
// Whether curl would send plain http:// requests through a proxy named in
// the process environment ("http_proxy", "all_proxy" or "ALL_PROXY"; curl
// ignores "HTTP_PROXY" on purpose). The plain client speaks to upstreams
// directly, so with such a proxy set, http:// stays with curl, which also
// applies "no_proxy" itself.

#include <functional>
#include <string_view>

namespace keelgard::http {

// `variable` gives an environment variable's value, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

bool proxy_for_plain_http(const EnvironmentLookup& variable);

// The same, for this process's own environment.
bool proxy_for_plain_http();

}  // namespace keelgard::http
