#pragma once
// The checks a parsed configuration must pass before the service uses it.

#include <expected>

#include "config/config.hpp"

namespace keelgard::config {

// Checks the rules in a fixed order and reports only the first that fails.
std::expected<void, ConfigError> validate(const Config& config);

// With client keys, every route must have a configured key to send instead:
// every upstream, and both catch-alls. Checked once keys from the environment
// are read.
std::expected<void, ConfigError> validate_gateway_keys(const Config& config);

}  // namespace keelgard::config
