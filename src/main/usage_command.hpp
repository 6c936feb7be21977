#pragma once
// `keelgard usage`: reads the ledger the configuration names, while the
// service may be writing it, and prints a table or one JSON object.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "main/command_line.hpp"

namespace keelgard::main {

// The start of `--since` in UTC milliseconds: "24h" and "7d" (any whole
// number of hours or days) back from `now_ms`, or a date's midnight.
std::expected<std::int64_t, std::string> since_ms(std::string_view since, std::int64_t now_ms);

// What the command prints, and its exit status.
struct UsageOutput {
  int status = 0;
  std::string out;
  std::string err;
};

UsageOutput usage_command(const config::Config& config, const UsageArgs& args, std::int64_t now_ms);

}  // namespace keelgard::main
