/*
 * Checks the local servers and the routing rules of a parsed configuration, stopping at the first
 * problem with a message that says where it is. A rule passes through its name, its action keys,
 * its matchers and then the lookup of the upstream or server it names. The protocol table drives
 * the endpoint checks, so a format added there is covered here too. A separate function lists llm
 * settings that a server list has replaced.
 */
#include "config/rule_validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "types/intent.hpp"

namespace keelgard::config {
namespace {

// Indexes count from zero: the third rule, named images, reads "routing.rules[2] (images)".
std::string rule_ref(std::size_t index, const RoutingRule& rule) {
  if (rule.name) return fmt::format("routing.rules[{}] ({})", index, *rule.name);
  return fmt::format("routing.rules[{}]", index);
}

constexpr std::string_view kRoutes[] = {"local", "remote", "classify"};

// Which keys a rule's action may carry: a key outside its route would be
// silently ignored, which is never what the writer meant.
struct ActionKey {
  std::string_view key;
  // Set in this rule, even to an empty string.
  bool given;
  bool local;
  bool remote;
};

// The route must be checked first, since the key loop treats whatever is neither local nor remote
// as classify.
std::expected<void, ConfigError> validate_rule_action(std::size_t index, const RoutingRule& rule) {
  if (std::find(std::begin(kRoutes), std::end(kRoutes), rule.route) == std::end(kRoutes)) {
    return invalid(fmt::format("{} route must be local, remote or classify, not '{}'", rule_ref(index, rule),
                               rule.route));
  }
  const ActionKey keys[] = {
      {"fallback", rule.fallback.has_value(), true, false},
      {"server", rule.server.has_value(), true, false},
      {"upstream", rule.upstream.has_value(), false, true},
      {"rename", rule.rename.has_value(), true, true},
  };
  for (const ActionKey& key : keys) {
    // On a classify rule no key fits, not even rename. With route remote and a server given,
    // key.remote is false and the message ends "server does not fit route remote".
    const bool fits = rule.route == "local" ? key.local : rule.route == "remote" ? key.remote : false;
    if (key.given && !fits)
      return invalid(fmt::format("{} {} does not fit route {}", rule_ref(index, rule), key.key, rule.route));
  }
  if (rule.rename && rule.rename->empty())
    return invalid(fmt::format("{} rename must not be empty", rule_ref(index, rule)));
  return {};
}

// A matcher left out is not checked, so a rule without matchers passes.
std::expected<void, ConfigError> validate_rule_matchers(std::size_t index, const RoutingRule& rule) {
  if (rule.model) {
    if (const auto problem = glob_problem(*rule.model))
      return invalid(fmt::format("{} model: {}", rule_ref(index, rule), *problem));
  }
  if (rule.dialect && !protocol_named(*rule.dialect)) {
    // The list of known dialects is written out here, while the check uses the protocol table: a
    // new table row needs this text changed too.
    return invalid(fmt::format("{} dialect: unknown dialect '{}' (known: chat, messages, responses)",
                               rule_ref(index, rule), *rule.dialect));
  }
  if (rule.intent) {
    // An empty list differs from an absent one: absent skips the label checks, empty is refused.
    if (rule.intent->empty()) return invalid(fmt::format("{} intent must name at least one label", rule_ref(index, rule)));
    for (const std::string& label : *rule.intent) {
      if (!types::is_intent_label(label))
        return invalid(fmt::format("{} intent: unknown label '{}'", rule_ref(index, rule), label));
    }
  }
  if (rule.header) {
    if (rule.header->name.empty())
      return invalid(fmt::format("{} header name must not be empty", rule_ref(index, rule)));
    if (const auto problem = glob_problem(rule.header->value))
      return invalid(fmt::format("{} header value: {}", rule_ref(index, rule), *problem));
  }
  return {};
}

}  // namespace

// "gpt-*" passes and "gpt-[45]" is refused. The views returned point at string literals, so they
// stay valid after the pattern is gone.
std::optional<std::string_view> glob_problem(std::string_view pattern) {
  if (pattern.empty()) return "the pattern must not be empty";
  if (pattern.find_first_of("[]{}\\") != std::string_view::npos)
    return "a pattern knows only '*' and '?'; '[', ']', '{', '}' and '\\' would match only themselves";
  return std::nullopt;
}

// An empty list passes, because local_server_list() then builds a single server from the llm
// settings.
std::expected<void, ConfigError> validate_local_servers(const std::vector<LocalServerConfig>& servers) {
  // Holds views into the servers' names, which works because the list outlives the set and is not
  // changed here.
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const LocalServerConfig& server = servers[i];
    if (server.name.empty()) return invalid(fmt::format("local_servers[{}] name must not be empty", i));
    if (!names.insert(server.name).second)
      return invalid(fmt::format("local_servers[{}] name '{}' is given twice", i, server.name));
    // From here on messages identify the server by name instead of index, as the name is now known
    // to be present and unique.
    if (server.endpoint.empty()) return invalid(fmt::format("local_servers[{}] endpoint must not be empty", server.name));
    for (const ProtocolSettings& protocol : protocol_settings()) {
      // Chat has no key of its own; its endpoint was checked above. For the others a missing key
      // is fine, but one set to an empty string is not.
      if (!protocol.server_endpoint) continue;
      const auto& own = server.*(protocol.server_endpoint);
      if (own && own->empty())
        return invalid(fmt::format("local_servers[{}] {} must not be empty", server.name, protocol.server_endpoint_key));
    }
    if (server.model.empty()) return invalid(fmt::format("local_servers[{}] model must not be empty", server.name));
    if (server.max_in_flight == 0)
      return invalid(fmt::format("local_servers[{}] max_in_flight must be greater than 0", server.name));
    if (server.max_context == 0)
      return invalid(fmt::format("local_servers[{}] max_context must be greater than 0", server.name));
  }
  return {};
}

std::expected<void, ConfigError> validate_routing_rules(const Config& config) {
  // Taken from local_server_list() rather than the raw field, so that with no local_servers
  // configured a rule can still name the built-in server "default". Once servers are listed,
  // "default" is known only if it is one of them.
  const auto servers = config.local_server_list();
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < config.routing.rules.size(); ++i) {
    const RoutingRule& rule = config.routing.rules[i];
    if (rule.name && rule.name->empty()) return invalid(fmt::format("routing.rules[{}] name must not be empty", i));
    // Hits are counted by name: two rules of one name would share a count.
    if (rule.name && !names.insert(*rule.name).second)
      return invalid(fmt::format("{} name is given to an earlier rule too", rule_ref(i, rule)));
    // Runs before the lookups below, so an upstream looked up there belongs to a remote rule and a
    // server to a local one.
    if (auto action = validate_rule_action(i, rule); !action) return action;
    if (auto matchers = validate_rule_matchers(i, rule); !matchers) return matchers;
    if (rule.upstream) {
      const bool known = std::any_of(config.upstreams.begin(), config.upstreams.end(),
                                     [&](const UpstreamConfig& u) { return u.name == *rule.upstream; });
      if (!known) return invalid(fmt::format("{} upstream: unknown upstream '{}'", rule_ref(i, rule), *rule.upstream));
    }
    if (rule.server) {
      const bool known = std::any_of(servers.begin(), servers.end(),
                                     [&](const LocalServerConfig& s) { return s.name == *rule.server; });
      if (!known) return invalid(fmt::format("{} server: unknown local server '{}'", rule_ref(i, rule), *rule.server));
    }
  }
  return {};
}

// Without local_servers the llm settings are in use, so the result is empty. The comparison is by
// value: a key written in the file with its default value is not reported.
std::vector<std::string_view> unused_llm_keys(const Config& config) {
  if (config.local_servers.empty()) return {};
  const LlmConfig defaults;
  const LlmConfig& llm = config.llm;
  std::vector<std::string_view> keys;
  if (llm.endpoint != defaults.endpoint) keys.push_back("llm.endpoint");
  for (const ProtocolSettings& protocol : protocol_settings()) {
    // The null test skips chat, whose endpoint was compared above.
    if (protocol.own_endpoint && llm.*(protocol.own_endpoint) != defaults.*(protocol.own_endpoint))
      keys.push_back(protocol.own_endpoint_setting);
  }
  if (llm.model != defaults.model) keys.push_back("llm.model");
  if (llm.max_context != defaults.max_context) keys.push_back("llm.max_context");
  return keys;
}

}  // namespace keelgard::config
