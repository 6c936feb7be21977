#pragma once
// Keys kept outside the configuration file: an upstream's `api_key_env`, a
// client key's `key_env` and the catch-alls' `server.upstream_api_key_env` and
// `server.messages_upstream_api_key_env` name the environment variable whose
// value becomes the key.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace keelgard::config {

// Gives the value of an environment variable, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

EnvironmentLookup process_environment();

// Fills the key of every entry that names a variable. A variable that is unset
// or empty fails the load, naming the variable and never a value.
std::expected<void, ConfigError> read_api_key_variables(Config& config, const EnvironmentLookup& lookup);

}  // namespace keelgard::config
