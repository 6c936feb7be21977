#pragma once
// Where the ledger lives: the configured file (a leading "~/" is the home
// folder), else usage.db in keelgard's folder of the user's state files.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace keelgard::usage {

// `state_home` and `home` are $XDG_STATE_HOME and $HOME (absent or empty when
// unset); the reason when no path can be made.
std::expected<std::filesystem::path, std::string> ledger_path(const std::optional<std::string>& configured,
                                                              const std::optional<std::string>& state_home,
                                                              const std::optional<std::string>& home);

// The same, from this process's environment.
std::expected<std::filesystem::path, std::string> ledger_path(const std::optional<std::string>& configured);

}  // namespace keelgard::usage
