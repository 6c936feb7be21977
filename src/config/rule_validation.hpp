#pragma once
// The checks of the routing rules and of the pool of local servers. A rule is
// named by its place in the list, and by its name when it has one.

#include <expected>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace keelgard::config {

std::expected<void, ConfigError> validate_local_servers(const std::vector<LocalServerConfig>& servers);
std::expected<void, ConfigError> validate_routing_rules(const Config& config);

// A problem of a model or header pattern: empty, or written with the
// brackets, braces or backslash of other pattern languages, which would
// match only themselves here.
std::optional<std::string_view> glob_problem(std::string_view pattern);

// The `llm.*` keys that say where requests go, when `local_servers` replaces
// them and they were set to something else than their defaults.
std::vector<std::string_view> unused_llm_keys(const Config& config);

}  // namespace keelgard::config
