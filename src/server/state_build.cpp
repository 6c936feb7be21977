#include "server/state_build.hpp"

#include "config/validation.hpp"
#include "server/bind_address.hpp"
#include "server/client_keys.hpp"
#include "server/guard_stage.hpp"
#include "server/local_pool.hpp"
#include "server/startup_checks.hpp"

namespace keelgard::server {
namespace {

std::expected<void, error::Error> check_bind(const config::ServerConfig& server) {
  auto addr = parse_bind_address(server.bind);
  if (!addr) return std::unexpected(error::Error::config_validation("Invalid bind address: " + addr.error()));
  // Anyone who can reach a non-loopback address could spend the keys of the
  // configuration: that takes keys of the clients' own, or an explicit yes.
  if (!addr->address().is_loopback() && server.client_keys.empty() && !server.allow_open_bind) {
    return std::unexpected(error::Error::config_validation(
        "server.bind " + server.bind +  // an address and a port: parsed above
        ": binding a non-loopback address needs server.client_keys, or set server.allow_open_bind: true"));
  }
  return {};
}

std::expected<std::shared_ptr<const guard::Scanner>, error::Error> guard_scanner(const config::Config& config,
                                                                                 const AppState* running) {
  if (!config.guard.enabled) return nullptr;
  // Compiling the rules is the dearest part of a reload; unchanged rules are
  // the same scanner.
  if (running && running->guard_scanner && running->config.guard == config.guard) return running->guard_scanner;
  auto built = guard::Scanner::build(scanner_settings(config.guard));
  if (!built) return std::unexpected(error::Error::config_validation(built.error()));
  return std::move(*built);
}

}  // namespace

std::expected<AppState, error::Error> build_app_state(config::Config config, const AppState* running) {
  if (auto bind = check_bind(config.server); !bind) return std::unexpected(std::move(bind.error()));
  if (auto keys = config::validate_gateway_keys(config); !keys)
    return std::unexpected(error::Error::config(std::move(keys.error())));

  if (auto stack = check_http_stack(config.llm); !stack) return std::unexpected(std::move(stack.error()));
  auto scanner = guard_scanner(config, running);
  if (!scanner) return std::unexpected(std::move(scanner.error()));

  auto client_settings = upstream_client_settings(config.server);
  auto client_keys =
      std::make_shared<const ClientKeyTable>(config.server.client_keys, running ? running->client_keys.get() : nullptr);
  auto stats = running ? running->stats : std::make_shared<StatsShards>();
  auto metrics = running ? running->metrics : metrics_for(config);
  // The ledger and the dashboard's figures are opened once serving starts.
  auto usage_ledger = running ? running->usage_ledger : nullptr;
  auto dashboard = running ? running->dashboard : nullptr;
  // A reload starts the pool afresh: requests in flight give their slots back
  // to the pool they took them from.
  auto local_pool = std::make_shared<LocalPool>(config.local_server_list(), !config.local_servers.empty());
  return AppState{std::move(config),     client_settings,
                  std::move(stats),      std::move(client_keys), std::move(metrics),   std::move(*scanner),
                  std::move(usage_ledger), std::move(dashboard), std::move(local_pool)};
}

}  // namespace keelgard::server
