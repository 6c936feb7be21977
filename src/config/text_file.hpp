#pragma once
// Reads a whole configuration file as UTF-8 text.

#include <expected>
#include <filesystem>
#include <string>

#include "config/config_error.hpp"

namespace keelgard::config {

// Configuration files are small; anything larger is refused rather than read
// into memory.
inline constexpr std::size_t kMaxConfigFileBytes = 16 * 1024 * 1024;

// Fails with the operating system's error (a directory gives EISDIR), or when
// the file is larger than the limit or is not valid UTF-8.
std::expected<std::string, ConfigError::FileRead> read_text_file(const std::filesystem::path& path);

}  // namespace keelgard::config
