/*
 * Chooses the ledger's path without touching the disk. A configured path wins, then the state
 * folder, then the home folder; the short overload supplies the environment's values, so the rules
 * themselves depend only on their arguments.
 */
#include "usage/ledger_path.hpp"

#include <cstdlib>

namespace keelgard::usage {
namespace {

// Treats an empty variable like an unset one.
std::optional<std::string> set(const std::optional<std::string>& value) {
  return value && !value->empty() ? value : std::nullopt;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> ledger_path(const std::optional<std::string>& configured,
                                                              const std::optional<std::string>& state_home,
                                                              const std::optional<std::string>& home) {
  const auto home_folder = set(home);
  if (configured) {
    // Only a leading "~/" is expanded; "~" alone or "~name/x" is taken literally.
    if (!configured->starts_with("~/")) return std::filesystem::path(*configured);
    if (!home_folder) return std::unexpected("usage.database starts with ~/ but HOME is not set");
    // Dropping both characters leaves a relative path: with home "/home/u", "~/a.db" gives
    // "/home/u/a.db". A remaining leading slash would make the join discard the home folder.
    return std::filesystem::path(*home_folder) / configured->substr(2);
  }
  // XDG_STATE_HOME counts only when it is an absolute path; a relative one is ignored.
  if (const auto state = set(state_home); state && state->starts_with('/'))
    return std::filesystem::path(*state) / "keelgard" / "usage.db";
  if (!home_folder) return std::unexpected("neither XDG_STATE_HOME nor HOME is set; set usage.database");
  return std::filesystem::path(*home_folder) / ".local" / "state" / "keelgard" / "usage.db";
}

std::expected<std::filesystem::path, std::string> ledger_path(const std::optional<std::string>& configured) {
  return ledger_path(configured, environment("XDG_STATE_HOME"), environment("HOME"));
}

}  // namespace keelgard::usage
