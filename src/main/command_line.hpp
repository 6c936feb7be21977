#pragma once
// The command line: -c/--config, -l/--log-level, --check-config, -h (short
// help), --help (long help), -V/--version, and the sub-command
// `usage [--since S] [--by B] [--json] [-c FILE]`. Parsing never prints or exits by itself; the
// caller gets either the arguments or what to print and the exit status.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace keelgard::main {

// `keelgard usage`: the ledger added up since a time, per group.
struct UsageArgs {
  std::string since = "7d";  // 24h, 7d, 30d (any number of h or d) or a UTC date YYYY-MM-DD
  std::string by = "day";    // day, model, route, dialect, upstream, profile
  bool json = false;
};

struct Args {
  std::filesystem::path config = "keelgard.yaml";
  std::optional<std::string> log_level;  // the filter text, unchecked; absent when not given
  bool check_config = false;             // load and validate, report, and never serve
  std::optional<UsageArgs> usage;        // the usage sub-command instead of serving
};

// Help and version (status 0, text for standard output) or a usage error
// (status 2, text for standard error).
struct CommandLineExit {
  int status = 0;
  std::string out;
  std::string err;
};

std::expected<Args, CommandLineExit> parse_command_line(int argc, const char* const* argv);

}  // namespace keelgard::main
