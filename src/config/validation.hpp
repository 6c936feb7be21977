#pragma once
// The checks a parsed configuration must pass before the service uses it.

#include <expected>

#include "config/config.hpp"

namespace keelgard::config {

// Checks the rules in a fixed order and reports only the first that fails.
std::expected<void, ConfigError> validate(const Config& config);

}  // namespace keelgard::config
