#include "main/app.hpp"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "config/config.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "main/command_line.hpp"
#include "main/logging_setup.hpp"
#include "main/version.hpp"
#include "server/allocator_tuning.hpp"
#include "server/server.hpp"

namespace keelgard::main {
namespace {

constexpr int kFailureStatus = 1;

int report_failure(const std::string& diagnostic) {
  fmt::print(stderr, "Error: {}\n", diagnostic);
  return kFailureStatus;
}

}  // namespace

int run_app(int argc, const char* const* argv) {
  // A reader that goes away (closed pipe on standard output, a client that
  // hung up) must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  server::tune_allocator();

  auto args = parse_command_line(argc, argv);
  if (!args) {
    std::fputs(args.error().out.c_str(), stdout);
    std::fputs(args.error().err.c_str(), stderr);
    return args.error().status;
  }

  // Loaded before logging exists: the configuration supplies the level and the file.
  auto config = config::Config::load(args->config);
  if (!config) return report_failure(config.error().diagnostic());

  auto logging = install_logging(logging_options(*args, config->logging, std::getenv("NO_COLOR")));
  if (!logging) {
    fmt::print(stderr, "initializing rolling file appender failed: {}\n", logging.error());
    std::abort();
  }

  KG_INFO(log::Target::main, "Starting KEELGARD v{}", kVersion);
  KG_INFO(log::Target::main, "Configuration loaded from: {}", config::quoted(args->config.string()));

  auto server = server::Server::create(std::move(*config));
  if (!server) return report_failure(server.error().diagnostic());
  if (auto served = server->run(); !served) return report_failure(served.error().diagnostic());
  return 0;
}

}  // namespace keelgard::main
