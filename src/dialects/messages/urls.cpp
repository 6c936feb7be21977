/*
 * Builds the address for each route by plain concatenation, for a remote base URL or for the local
 * server's full Messages endpoint.
 */
#include "dialects/messages/urls.hpp"

namespace keelgard::dialects::messages {
namespace {

constexpr std::string_view kCountTokens = "/count_tokens";

// Adds no separators, so `base` must not end in a slash: ".../v1", "/messages" and "?beta=true"
// give ".../v1/messages?beta=true".
std::string joined(std::string_view base, std::string_view path, std::string_view query) {
  std::string url;
  url.reserve(base.size() + path.size() + query.size());
  url.append(base).append(path).append(query);
  return url;
}

}  // namespace

std::string remote_url(std::string_view base_url, Route route, std::string_view query) {
  return joined(base_url, route == Route::messages ? "/messages" : "/messages/count_tokens", query);
}

std::string local_url(std::string_view messages_endpoint, Route route, std::string_view query) {
  return joined(messages_endpoint, route == Route::messages ? std::string_view() : kCountTokens, query);
}

}  // namespace keelgard::dialects::messages
