#include "config/api_key_variables.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace keelgard::config {

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::expected<void, ConfigError> read_api_key_variables(Config& config, const EnvironmentLookup& lookup) {
  for (UpstreamConfig& upstream : config.upstreams) {
    if (!upstream.api_key_env) continue;
    auto value = lookup(*upstream.api_key_env);
    if (!value || value->empty()) {
      return std::unexpected(ConfigError::validation(
          fmt::format("upstreams[{}] api_key_env: environment variable {} is not set or empty", upstream.name,
                      *upstream.api_key_env)));
    }
    upstream.api_key = std::move(*value);
  }
  return {};
}

}  // namespace keelgard::config
