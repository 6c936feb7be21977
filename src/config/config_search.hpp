#pragma once
// Where the configuration file is looked for when the given path is missing.

#include <expected>
#include <filesystem>
#include <optional>

#include "config/config_error.hpp"

namespace keelgard::config {

inline constexpr const char* kDefaultConfigPath = "config/default.yaml";

// "keelgard/config.yaml" under $XDG_CONFIG_HOME when that is an absolute path,
// else under ~/.config; absent when no home directory can be found.
std::optional<std::filesystem::path> user_config_path();

// The file `Config::load` settles on: the given path when it exists, else the
// first of the fallbacks that does, else NotFound naming the given path.
std::expected<std::filesystem::path, ConfigError> locate_config_file(const std::filesystem::path& path);

}  // namespace keelgard::config
