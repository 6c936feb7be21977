/*
 * Reports whether any of three environment variables names a proxy, using a lookup the caller can
 * supply.
 */
#include "http/outbound/proxy_environment.hpp"

#include <array>
#include <cstdlib>

namespace keelgard::http {

bool proxy_for_plain_http(const EnvironmentLookup& variable) {
  constexpr std::array<const char*, 3> kProxyVariables = {"http_proxy", "all_proxy", "ALL_PROXY"};
  for (const char* name : kProxyVariables) {
    const char* value = variable(name);
    // A variable set to nothing counts as unset, and the next name is tried.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

bool proxy_for_plain_http() {
  return proxy_for_plain_http([](const char* name) { return std::getenv(name); });
}

}  // namespace keelgard::http
