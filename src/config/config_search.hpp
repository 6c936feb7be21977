#pragma once
// Where the configuration file is looked for when the given path is missing.

#include <filesystem>
#include <optional>

namespace keelgard::config {

inline constexpr const char* kDefaultConfigPath = "config/default.yaml";

// "keelgard/config.yaml" under $XDG_CONFIG_HOME when that is an absolute path,
// else under ~/.config; absent when no home directory can be found.
std::optional<std::filesystem::path> user_config_path();

}  // namespace keelgard::config
