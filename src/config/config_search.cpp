#include "config/config_search.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/config.hpp"
#include "log/log.hpp"

namespace keelgard::config {
namespace {

// Metadata reachable through symbolic links; any failure, a permission error
// included, counts as "not there".
bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  // No usable $HOME: fall back to the password database, as login shells do.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> user_config_path() {
  std::filesystem::path config_home;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    config_home = xdg;
  } else if (auto home = home_directory()) {
    config_home = *home / ".config";
  } else {
    return std::nullopt;
  }
  return config_home / "keelgard" / "config.yaml";
}

std::expected<std::filesystem::path, ConfigError> locate_config_file(const std::filesystem::path& path) {
  if (path_exists(path)) return path;

  const std::filesystem::path default_path(kDefaultConfigPath);
  if (path_exists(default_path)) {
    KG_INFO(log::Target::config, "Using default configuration from: {}", config::quoted(default_path.native()));
    return default_path;
  }

  if (const auto user_path = user_config_path(); user_path && path_exists(*user_path)) {
    KG_INFO(log::Target::config, "Using user configuration from: {}", config::quoted(user_path->native()));
    return *user_path;
  }

  return std::unexpected(ConfigError(ConfigError::NotFound{
      "Configuration file not found: " + config::quoted(path.native()) + ". Create one from config/default.yaml"}));
}

std::expected<Config, ConfigError> Config::load(const std::filesystem::path& path) {
  // The first candidate that exists is the one: if it fails to load, that
  // failure is the answer, so a broken file is never silently passed over.
  auto found = locate_config_file(path);
  if (!found) return std::unexpected(std::move(found.error()));
  return load_from_file(*found);
}

}  // namespace keelgard::config
