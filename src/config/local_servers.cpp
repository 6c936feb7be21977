#include <algorithm>
#include <limits>

#include "config/config.hpp"

namespace keelgard::config {

std::vector<LocalServerConfig> Config::local_server_list() const {
  if (!local_servers.empty()) return local_servers;
  // The one server of `llm.*` was never bounded: requests to it never waited
  // on each other here, and still do not.
  LocalServerConfig server{.name = "default",
                           .endpoint = llm.endpoint,
                           .model = llm.model,
                           .max_context = llm.max_context,
                           .max_in_flight = std::numeric_limits<std::uint64_t>::max()};
  for (const ProtocolSettings& protocol : protocol_settings()) {
    if (protocol.own_endpoint) server.*(protocol.server_endpoint) = llm.*(protocol.own_endpoint);
  }
  return {std::move(server)};
}

std::optional<std::string_view> Config::profile_for(std::optional<std::string_view> client_key) const {
  if (!client_key) return std::nullopt;
  const auto profile = std::find_if(api_key_profiles.begin(), api_key_profiles.end(),
                                    [&](const ApiKeyProfile& p) { return p.key == *client_key; });
  if (profile == api_key_profiles.end()) return std::nullopt;
  return profile->name;
}

}  // namespace keelgard::config
