/*
 * Checks a parsed configuration and stops at the first broken rule, with a message that names the
 * setting. `validate` runs single-value checks and one helper per section in a fixed order, each
 * helper handing its error straight back. `validate_gateway_keys` is a separate, later step,
 * because it looks at the keys themselves and those kept in environment variables must have been
 * read by then. Neither changes the configuration.
 */
#include "config/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "guard/action.hpp"
#include "guard/rules.hpp"
#include "guard/scanner.hpp"
#include "config/rule_validation.hpp"

namespace keelgard::config {
namespace {

// Compares ASCII ranges directly, so the locale has no say. "KEY_2" passes; "2_KEY" fails on its
// first character and "KEY-2" on its dash.
bool is_environment_variable_name(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || !letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c); });
}

constexpr std::string_view kVariableNameRule = "(letters, digits and '_', not starting with a digit)";

// One pass in list order, so the problem reported is the first in the file:
// an entry's url and protocols are checked before its models join the sets of
// seen names. A model may be served once per protocol: resolution for a
// dialect only looks at the upstreams that speak it.
std::expected<void, ConfigError> validate_upstreams(const std::vector<UpstreamConfig>& upstreams) {
  // Keyed by protocol and model together: (chat, m) and (messages, m) are two entries and may
  // belong to different upstreams, while a second (chat, m) is a clash. The views point into
  // `upstreams`, which outlives the set.
  std::set<std::pair<Protocol, std::string_view>> seen_models;
  for (const UpstreamConfig& upstream : upstreams) {
    if (upstream.url.empty()) return invalid(fmt::format("upstreams[{}] url must not be empty", upstream.name));
    if (upstream.protocols.empty()) {
      return invalid(fmt::format("upstreams[{}] protocols must name at least one of chat, responses, messages",
                                 upstream.name));
    }
    std::vector<Protocol> protocols;
    for (const std::string& name : upstream.protocols) {
      const auto protocol = protocol_named(name);
      if (!protocol) {
        return invalid(fmt::format("upstreams[{}] protocols: unknown protocol '{}' (known: chat, responses, messages)",
                                   upstream.name, name));
      }
      // Repeats are dropped here. With protocols [chat, chat], the model loop below would
      // otherwise insert (chat, m) twice and report the upstream as clashing with itself.
      if (std::find(protocols.begin(), protocols.end(), *protocol) == protocols.end()) protocols.push_back(*protocol);
    }
    if (upstream.api_key && upstream.api_key_env) {
      return invalid(fmt::format("upstreams[{}] gives both api_key and api_key_env; keep one", upstream.name));
    }
    if (upstream.api_key_env && !is_environment_variable_name(*upstream.api_key_env)) {
      return invalid(fmt::format("upstreams[{}] api_key_env must be an environment variable name {}", upstream.name,
                                 kVariableNameRule));
    }
    for (const std::string& model : upstream.models) {
      for (const Protocol protocol : protocols) {
        // A model listed twice within one upstream fails here too, with the same message, since
        // the set does not record which upstream an entry came from.
        if (!seen_models.emplace(protocol, model).second) {
          return invalid(fmt::format("upstreams: model '{}' is mapped to multiple upstreams", model));
        }
      }
    }
  }
  return {};
}

// A zero here would refuse every client or every answer, never what is meant.
std::expected<void, ConfigError> validate_server_limits(const ServerConfig& server) {
  // Limits left out of this table, such as upstream_timeout_secs and shutdown_grace_secs, may be
  // zero as far as this check goes. A new limit that must not be zero needs a row here.
  const std::pair<std::uint64_t, std::string_view> kPositive[] = {
      {server.client_header_timeout_secs, "client_header_timeout_secs"},
      {server.client_body_timeout_secs, "client_body_timeout_secs"},
      {server.client_write_timeout_secs, "client_write_timeout_secs"},
      {server.max_connections, "max_connections"},
      {server.max_requests_in_flight, "max_requests_in_flight"},
      {server.max_upstream_body_bytes, "max_upstream_body_bytes"},
      {server.passthrough_body_limit_bytes, "passthrough_body_limit_bytes"},
      {server.max_header_bytes, "max_header_bytes"},
      {server.max_header_count, "max_header_count"},
  };
  for (const auto& [value, key] : kPositive) {
    if (value == 0) return invalid(fmt::format("server.{} must be greater than 0", key));
  }
  return {};
}

// Each key named once, written in the file or kept in a variable, never both.
std::expected<void, ConfigError> validate_client_keys(const ServerConfig& server) {
  std::set<std::string_view> names;
  for (const ClientKey& client : server.client_keys) {
    if (client.name.empty()) return invalid("server.client_keys: every key needs a name");
    if (!names.insert(client.name).second)
      return invalid(fmt::format("server.client_keys: name '{}' is given twice", client.name));
    // Equal flags mean that both were given or neither was; exactly one passes.
    if (client.key.has_value() == client.key_env.has_value())
      return invalid(fmt::format("server.client_keys[{}] needs one of key and key_env", client.name));
    // A key written as an empty text counts as present, so the check above lets it through and it
    // is refused here.
    if (client.key && client.key->empty())
      return invalid(fmt::format("server.client_keys[{}] key must not be empty", client.name));
    if (client.key_env && !is_environment_variable_name(*client.key_env))
      return invalid(fmt::format("server.client_keys[{}] key_env must be an environment variable name {}",
                                 client.name, kVariableNameRule));
  }
  // The pairs hold pointers to the optionals, so `*variable` is the optional and `**variable` the
  // name in it. An absent one is skipped.
  for (const auto& [variable, key] : {std::pair{&server.upstream_api_key_env, "upstream_api_key_env"},
                                      std::pair{&server.messages_upstream_api_key_env, "messages_upstream_api_key_env"}}) {
    if (*variable && !is_environment_variable_name(**variable))
      return invalid(fmt::format("server.{} must be an environment variable name {}", key, kVariableNameRule));
  }
  return {};
}

// Unlike a variable name, a rule name may start with a digit but has no upper case: "2fa_code"
// passes, "Token" does not.
bool is_rule_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Rule names become part of placeholders, log lines and /stats keys: plain
// lower-case words, one rule per name.
std::expected<void, ConfigError> validate_guard(const GuardConfig& guard) {
  if (!guard::action_named(guard.default_action)) {
    return invalid(fmt::format("guard.default_action: unknown action '{}' (known: redact, local, block, log)",
                               guard.default_action));
  }
  // Starts with the names of the built-in rules, so a configured rule clashes with one of those
  // just as it does with another configured rule.
  std::set<std::string_view> names;
  for (const auto& rule : guard::built_in_rules()) names.insert(rule.name);
  for (const GuardRuleConfig& rule : guard.rules) {
    if (!is_rule_name(rule.name)) {
      return invalid(fmt::format("guard.rules[{}] name must be lower-case letters, digits and '_'", rule.name));
    }
    if (!names.insert(rule.name).second) {
      return invalid(fmt::format("guard.rules[{}] name is already taken by another rule", rule.name));
    }
    if (rule.action && !guard::action_named(*rule.action)) {
      return invalid(fmt::format("guard.rules[{}] action: unknown action '{}' (known: redact, local, block, log)",
                                 rule.name, *rule.action));
    }
    // A result with a value is the text of the problem; no value means that the pattern is
    // accepted.
    if (const auto problem = guard::pattern_problem(rule.pattern)) {
      return invalid(fmt::format("guard.rules[{}] pattern: {}", rule.name, *problem));
    }
  }
  return {};
}

// Written so that NaN fails too: it is not >= 0.
bool is_price(double value) { return value >= 0.0 && value <= 1e9; }

std::expected<void, ConfigError> validate_usage(const UsageConfig& usage) {
  if (usage.retention_days == 0) return invalid("usage.retention_days must be at least 1");
  // Leaving the database out passes; naming it with an empty text does not.
  if (usage.database && usage.database->empty()) return invalid("usage.database must not be empty");
  for (std::size_t i = 0; i < usage.prices.size(); ++i) {
    const ModelPrice& price = usage.prices[i];
    // Prices are reported by their position in the list, because the model name may be the very
    // thing that is missing.
    if (price.model.empty()) return invalid(fmt::format("usage.prices[{}] model must not be empty", i));
    // The two required prices are wrapped in optionals so that all four pairs have one type, which
    // the braced list needs. An absent cache price is skipped; 0 and 1e9 themselves are allowed.
    for (const auto& [value, key] : {std::pair{std::optional<double>(price.input), "input"},
                                     std::pair{std::optional<double>(price.output), "output"},
                                     std::pair{price.cache_read, "cache_read"},
                                     std::pair{price.cache_write, "cache_write"}}) {
      if (value && !is_price(*value))
        return invalid(fmt::format("usage.prices[{}] {} must be a number of US dollars per million tokens, "
                                   "from 0 to 1e9",
                                   i, key));
    }
  }
  return {};
}

}  // namespace

std::expected<void, ConfigError> validate_gateway_keys(const Config& config) {
  const ServerConfig& server = config.server;
  // Without client keys this rule does not apply, and routes may lack a key.
  if (server.client_keys.empty()) return {};
  // Client keys are never forwarded, so a route without a key of its own
  // would reach its upstream with none.
  constexpr std::string_view kNeeds = "server.client_keys: clients' keys are not forwarded, so";
  for (const UpstreamConfig& upstream : config.upstreams) {
    // Looks at `api_key` alone: a variable's value must have been stored there before this runs.
    // An upstream that still has just `api_key_env` is refused.
    if (!upstream.api_key)
      return invalid(fmt::format("{} upstreams[{}] needs api_key or api_key_env", kNeeds, upstream.name));
  }
  // Both catch-alls need a key even when upstreams list many models, since a model that none of
  // them lists still falls to a catch-all.
  if (!server.upstream_api_key) return invalid(fmt::format("{} the catch-all needs server.upstream_api_key_env", kNeeds));
  if (!server.messages_upstream_api_key)
    return invalid(fmt::format("{} the Messages catch-all needs server.messages_upstream_api_key_env", kNeeds));
  return {};
}

// The order decides which of several problems is reported: with an empty server.bind and a
// jpeg_quality of 0, the message is about server.bind. Moving a check changes that.
std::expected<void, ConfigError> validate(const Config& config) {
  if (config.server.bind.empty()) return invalid("server.bind must not be empty");
  if (config.llm.endpoint.empty()) return invalid("llm.endpoint must not be empty");
  if (auto limits = validate_server_limits(config.server); !limits) return limits;
  if (auto keys = validate_client_keys(config.server); !keys) return keys;
  if (config.logging.format != "pretty" && config.logging.format != "json")
    return invalid("logging.format must be \"pretty\" or \"json\"");
  for (const auto& protocol : protocol_settings()) {
    // `own_endpoint` is a pointer to a member of the llm section, null for a protocol that has
    // none. It must be tested before `.*` applies it on the next line.
    if (!protocol.own_endpoint) continue;
    const auto& endpoint = config.llm.*protocol.own_endpoint;
    // An endpoint left out is fine; one written as an empty text is not.
    if (endpoint && endpoint->empty()) return invalid(std::string(protocol.own_endpoint_setting) + " must not be empty");
  }
  // Written so that NaN fails too: it lies in no range.
  const float threshold = config.routing.confidence_threshold;
  if (!(threshold >= 0.0F && threshold <= 1.0F)) {
    return invalid("routing.confidence_threshold must be between 0.0 and 1.0");
  }
  if (config.image_pipeline.max_dimension == 0) return invalid("image_pipeline.max_dimension must be greater than 0");
  const unsigned quality = config.image_pipeline.jpeg_quality;
  if (quality < 1 || quality > 100) return invalid("image_pipeline.jpeg_quality must be between 1 and 100");
  if (auto guard = validate_guard(config.guard); !guard) return guard;
  if (auto usage = validate_usage(config.usage); !usage) return usage;
  if (auto upstreams = validate_upstreams(config.upstreams); !upstreams) return upstreams;
  if (auto servers = validate_local_servers(config.local_servers); !servers) return servers;
  // Runs last and takes the whole configuration; by now the upstreams and local servers have
  // passed their own checks.
  return validate_routing_rules(config);
}

}  // namespace keelgard::config
