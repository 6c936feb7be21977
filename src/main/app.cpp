#include "main/app.hpp"

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "config/config.hpp"
#include "config/config_search.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "main/command_line.hpp"
#include "main/exit_status.hpp"
#include "main/logging_setup.hpp"
#include "main/usage_command.hpp"
#include "main/version.hpp"
#include "server/allocator_tuning.hpp"
#include "server/server.hpp"

namespace keelgard::main {
namespace {

int report_failure(const std::string& diagnostic) {
  fmt::print(stderr, "Error: {}\n", diagnostic);
  return kFailureStatus;
}

// Everything start-up checks before it binds: the file, then what building
// the server validates (the bind address among it). Nothing is served.
int check_only(const std::filesystem::path& file, config::Config config) {
  if (auto server = server::Server::create(std::move(config)); !server) {
    return report_failure(server.error().diagnostic());
  }
  fmt::print("{}: configuration OK\n", file.string());
  return 0;
}

}  // namespace

int run_app(int argc, const char* const* argv) {
  // A reader that goes away (closed pipe on standard output, a client that
  // hung up) must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A file at its size limit (the usage ledger on a full quota) must cost a
  // failed write too.
  std::signal(SIGXFSZ, SIG_IGN);
  server::tune_allocator();

  auto args = parse_command_line(argc, argv);
  if (!args) {
    std::fputs(args.error().out.c_str(), stdout);
    std::fputs(args.error().err.c_str(), stderr);
    return args.error().status;
  }

  // Loaded before logging exists: the configuration supplies the level and the file.
  auto found = config::locate_config_file(args->config);
  if (!found) return report_failure(found.error().diagnostic());
  auto config = config::Config::load_from_file(*found);
  if (!config) return report_failure(config.error().diagnostic());
  if (args->check_config) return check_only(*found, std::move(*config));
  if (args->usage) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto printed = usage_command(*config, *args->usage, now);
    std::fputs(printed.out.c_str(), stdout);
    std::fputs(printed.err.c_str(), stderr);
    return printed.status;
  }

  auto logging = install_logging(logging_options(*args, config->logging, std::getenv("NO_COLOR")));
  if (!logging) {
    fmt::print(stderr, "initializing rolling file appender failed: {}\n", logging.error());
    std::abort();
  }

  KG_INFO(log::Target::main, "Starting KEELGARD v{}", kVersion);
  KG_INFO(log::Target::main, "Configuration loaded from: {}", config::quoted(args->config.string()));
  if (*found != args->config) {
    KG_WARN(log::Target::config, "Configuration file {} not found; loaded {} instead",
            config::quoted(args->config.string()), config::quoted(found->string()));
  }

  auto server = server::Server::create(std::move(*config));
  if (!server) return report_failure(server.error().diagnostic());
  // Building the server compiles the secret guard's rules, whose compiler
  // frees megabytes of scratch that would otherwise stay resident for the
  // life of the process.
  server::release_free_heap();
  if (auto served = server->run(*found); !served) return report_failure(served.error().diagnostic());
  return 0;
}

}  // namespace keelgard::main
