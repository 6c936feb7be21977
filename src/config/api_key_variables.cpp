/*
 * Copies keys from environment variables into the configuration, in place. Upstreams go first,
 * then client keys, then the two catch-all keys. The first failure ends the run, and keys filled
 * before it stay in `config`. Variables are reached only through the lookup passed in, so a caller
 * can supply another source than the process environment.
 */
#include "config/api_key_variables.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace keelgard::config {

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a null byte, which getenv requires, hence the temporary
    // string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied because a later change to the environment may invalidate getenv's pointer.
    return std::string(value);
  };
}

namespace {

// Reads `variable` into `into`; the error names the setting and the variable,
// never a value.
std::expected<void, ConfigError> read_into(std::optional<std::string>& into, const std::optional<std::string>& variable,
                                           std::string_view setting, const EnvironmentLookup& lookup) {
  // Without a variable name, `into` keeps whatever it held.
  if (!variable) return {};
  auto value = lookup(*variable);
  if (!value || value->empty()) {
    return std::unexpected(ConfigError::validation(
        fmt::format("{}: environment variable {} is not set or empty", setting, *variable)));
  }
  // Replaces a key that was already there, so the variable wins over it.
  into = std::move(*value);
  return {};
}

}  // namespace

std::expected<void, ConfigError> read_api_key_variables(Config& config, const EnvironmentLookup& lookup) {
  for (UpstreamConfig& upstream : config.upstreams) {
    // An upstream named "main" is reported as "upstreams[main] api_key_env".
    const auto setting = fmt::format("upstreams[{}] api_key_env", upstream.name);
    if (auto read = read_into(upstream.api_key, upstream.api_key_env, setting, lookup); !read) return read;
  }
  ServerConfig& server = config.server;
  for (ClientKey& client : server.client_keys) {
    const auto setting = fmt::format("server.client_keys[{}] key_env", client.name);
    if (auto read = read_into(client.key, client.key_env, setting, lookup); !read) return read;
  }
  if (auto read = read_into(server.upstream_api_key, server.upstream_api_key_env, "server.upstream_api_key_env", lookup);
      !read)
    return read;
  return read_into(server.messages_upstream_api_key, server.messages_upstream_api_key_env,
                   "server.messages_upstream_api_key_env", lookup);
}

}  // namespace keelgard::config
