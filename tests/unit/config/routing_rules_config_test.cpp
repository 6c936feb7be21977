// Routing rules and the pool of local servers as a file writes them: what
// loads, and the message of each thing validation refuses, naming the rule
// by its place (and name).

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "config/config.hpp"
#include "config/rule_validation.hpp"

namespace keelgard::config {
namespace {

constexpr const char* kUpstreams = R"(
upstreams:
  - name: openai-team
    url: https://team.example/v1
    models: [gpt-4o]
)";

// `yaml` is a std::string and not a pointer because some entries join kPool with a literal at run
// time.
struct LoadCase {
  const char* name;
  std::string yaml;
  std::string error;  // empty: loads
};

// Lets GoogleTest print a case by its name; without it a failure would show the raw bytes of the
// object. It must stay in the namespace of LoadCase to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const LoadCase& c) { return out << c.name; }

class RoutingRulesConfig : public ::testing::TestWithParam<LoadCase> {};

TEST_P(RoutingRulesConfig, LoadsOrNamesTheProblem) {
  const auto loaded = Config::from_yaml(std::string(kUpstreams) + GetParam().yaml);
  // A case with no expected error ends here, since asking a loaded configuration for its error
  // would be invalid.
  if (GetParam().error.empty()) {
    EXPECT_TRUE(loaded.has_value()) << loaded.error().text();
    return;
  }
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(), GetParam().error);
}

// Two servers, of which gpu1 leaves out max_in_flight so that a test below can check its default.
// Being a std::string, it can be joined with a raw literal by +, which two literals cannot.
const std::string kPool = R"(
local_servers:
  - {name: gpu0, endpoint: "http://127.0.0.1:1/v1/chat/completions", model: qwen3-coder, max_in_flight: 2}
  - {name: gpu1, endpoint: "http://127.0.0.1:2/v1/chat/completions", model: qwen3-small}
)";

// Rules are named by their index from 0, with the name in parentheses if there is one:
// unknown_upstream_named fails in the second rule, hence rules[1] (team). Servers go by name,
// except in server_twice, where the name would fit both and the index is given. The name default
// is valid only while no pool is configured. In every_key, intent labels load in either case, as
// shell and META show. In missing_route, column 19 is the opening brace of the rule that lacks the
// field.
INSTANTIATE_TEST_SUITE_P(
    Table, RoutingRulesConfig,
    ::testing::Values(
        LoadCase{"every_key", kPool + R"(
routing:
  local_queue_timeout_ms: 500
  rules:
    - name: "background work stays home"
      model: "claude-*haiku*"
      dialect: messages
      route: local
      server: gpu1
      rename: qwen3-small
    - profile: private
      intent: [shell, META]
      header: {name: x-keelgard-route, value: "loc?l"}
      route: local
      fallback: false
    - model: "gpt-*-mini"
      route: remote
      upstream: openai-team
      rename: gpt-5.5-mini
    - route: classify
)",
                 ""},
        LoadCase{"unknown_route", "routing: {rules: [{route: nearby}]}\n",
                 "Invalid configuration: routing.rules[0] route must be local, remote or classify, not 'nearby'"},
        LoadCase{"missing_route", "routing: {rules: [{model: x}]}\n",
                 "Failed to parse configuration: routing.rules[0]: missing field `route` at line 6 column 19"},
        LoadCase{"unknown_upstream_named", "routing: {rules: [{route: classify}, {name: team, route: remote, upstream: nope}]}\n",
                 "Invalid configuration: routing.rules[1] (team) upstream: unknown upstream 'nope'"},
        LoadCase{"unknown_server", "routing: {rules: [{route: local, server: gpu9}]}\n",
                 "Invalid configuration: routing.rules[0] server: unknown local server 'gpu9'"},
        LoadCase{"default_server_without_pool", "routing: {rules: [{route: local, server: default}]}\n", ""},
        LoadCase{"pool_replaces_default", kPool + "routing: {rules: [{route: local, server: default}]}\n",
                 "Invalid configuration: routing.rules[0] server: unknown local server 'default'"},
        LoadCase{"unknown_dialect", "routing: {rules: [{route: remote, dialect: completions}]}\n",
                 "Invalid configuration: routing.rules[0] dialect: unknown dialect 'completions' (known: chat, "
                 "messages, responses)"},
        LoadCase{"unknown_intent", "routing: {rules: [{route: local, intent: [SHELL, CHAT]}]}\n",
                 "Invalid configuration: routing.rules[0] intent: unknown label 'CHAT'"},
        LoadCase{"empty_intent", "routing: {rules: [{route: local, intent: []}]}\n",
                 "Invalid configuration: routing.rules[0] intent must name at least one label"},
        LoadCase{"bad_model_glob", "routing: {rules: [{name: b, route: remote, model: \"gpt-[45]\"}]}\n",
                 "Invalid configuration: routing.rules[0] (b) model: a pattern knows only '*' and '?'; '[', ']', "
                 "'{', '}' and '\\' would match only themselves"},
        LoadCase{"empty_header_glob", "routing: {rules: [{route: local, header: {name: x-a, value: \"\"}}]}\n",
                 "Invalid configuration: routing.rules[0] header value: the pattern must not be empty"},
        LoadCase{"fallback_on_remote", "routing: {rules: [{route: remote, fallback: false}]}\n",
                 "Invalid configuration: routing.rules[0] fallback does not fit route remote"},
        LoadCase{"upstream_on_local", "routing: {rules: [{route: local, upstream: openai-team}]}\n",
                 "Invalid configuration: routing.rules[0] upstream does not fit route local"},
        LoadCase{"server_on_remote", "routing: {rules: [{route: remote, server: default}]}\n",
                 "Invalid configuration: routing.rules[0] server does not fit route remote"},
        LoadCase{"rename_on_classify", "routing: {rules: [{name: c, route: classify, rename: x}]}\n",
                 "Invalid configuration: routing.rules[0] (c) rename does not fit route classify"},
        LoadCase{"duplicate_name", "routing: {rules: [{name: a, route: local}, {name: a, route: remote}]}\n",
                 "Invalid configuration: routing.rules[1] (a) name is given to an earlier rule too"},
        LoadCase{"server_without_model",
                 "local_servers: [{name: a, endpoint: \"http://127.0.0.1:1/v1/chat/completions\"}]\n",
                 "Failed to parse configuration: local_servers[0]: missing field `model` at line 6 column 17"},
        LoadCase{"server_zero_in_flight",
                 "local_servers: [{name: a, endpoint: \"http://x/v1/chat/completions\", model: m, max_in_flight: 0}]\n",
                 "Invalid configuration: local_servers[a] max_in_flight must be greater than 0"},
        LoadCase{"server_twice",
                 "local_servers: [{name: a, endpoint: \"http://x/1\", model: m}, {name: a, endpoint: \"http://x/2\", "
                 "model: n}]\n",
                 "Invalid configuration: local_servers[1] name 'a' is given twice"},
        LoadCase{"server_empty_messages_endpoint",
                 "local_servers: [{name: a, endpoint: \"http://x/1\", model: m, messages_endpoint: \"\"}]\n",
                 "Invalid configuration: local_servers[a] messages_endpoint must not be empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoutingRulesConfig, ReadsEveryKeyOfARuleAndAServer) {
  // kUpstreams is left out here, which works because the rule is local and names only a server of
  // the pool.
  const auto loaded = Config::from_yaml(kPool + R"(
routing:
  rules:
    - name: home
      model: "claude-*haiku*"
      profile: private
      intent: [SHELL]
      header: {name: X-Route, value: "l*"}
      route: local
      fallback: false
      server: gpu1
      rename: small
)");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // The size is asserted before indexing, so a rule that went missing ends the test instead of
  // reading past the end of the vector.
  ASSERT_EQ(loaded->routing.rules.size(), 1U);
  const RoutingRule& rule = loaded->routing.rules[0];
  EXPECT_EQ(rule.name, "home");
  EXPECT_EQ(rule.model, "claude-*haiku*");
  EXPECT_EQ(rule.profile, "private");
  EXPECT_EQ(rule.intent, std::vector<std::string>{"SHELL"});
  // The header name keeps the capitals of the file; loading does not fold it to lower case.
  EXPECT_EQ(rule.header, (RuleHeader{"X-Route", "l*"}));
  EXPECT_EQ(rule.route, "local");
  EXPECT_EQ(rule.fallback, false);
  EXPECT_EQ(rule.server, "gpu1");
  EXPECT_EQ(rule.rename, "small");
  // The file sets no queue timeout, so this is the default, in milliseconds.
  EXPECT_EQ(loaded->routing.local_queue_timeout_ms, 30000U);
  ASSERT_EQ(loaded->local_servers.size(), 2U);
  EXPECT_EQ(loaded->local_servers[0].max_in_flight, 2U);
  // gpu1 gives neither limit, so this and the next line check the defaults of a pool entry: one
  // request at a time and a context of 8192.
  EXPECT_EQ(loaded->local_servers[1].max_in_flight, 1U);
  EXPECT_EQ(loaded->local_servers[1].max_context, 8192U);
}

TEST(RoutingRulesConfig, WithoutAPoolLlmDescribesTheOneServer) {
  Config config;
  config.llm.model = "m";
  config.llm.max_context = 4096;
  config.llm.messages_endpoint = "http://127.0.0.1:1/v1/messages";
  // With local_servers empty, the list is built from the llm section: one entry named default, the
  // name a rule may use when there is no pool.
  const auto servers = config.local_server_list();
  ASSERT_EQ(servers.size(), 1U);
  EXPECT_EQ(servers[0].name, "default");
  // Compared with the configuration's own value, since the test leaves the endpoint at its default
  // and does not depend on what that is.
  EXPECT_EQ(servers[0].endpoint, config.llm.endpoint);
  EXPECT_EQ(servers[0].messages_endpoint, config.llm.messages_endpoint);
  EXPECT_EQ(servers[0].model, "m");
  EXPECT_EQ(servers[0].max_context, 4096U);
  // The largest 64-bit value means no limit in practice, unlike a pool entry, which defaults to 1.
  EXPECT_EQ(servers[0].max_in_flight, std::numeric_limits<std::uint64_t>::max());
  // Without a pool the llm keys do describe the server, so none may be reported as unused,
  // although three were changed above.
  EXPECT_TRUE(unused_llm_keys(config).empty());
}

TEST(RoutingRulesConfig, APoolNamesTheLlmKeysItLeavesUnused) {
  Config config;
  config.local_servers = {LocalServerConfig{.name = "a", .endpoint = "http://x/1", .model = "m"}};
  // A pool alone reports nothing as long as the llm section holds its defaults.
  EXPECT_TRUE(unused_llm_keys(config).empty());
  // The fields are assigned directly and no file is read, so a key can count as set only because
  // its value differs from the default.
  config.llm.model = "other";
  config.llm.max_context = 100;
  config.llm.temperature = 0.5F;  // not a routing key
  // The order is part of the check: model comes before max_context. The changed temperature must
  // not appear, because it still applies with a pool.
  EXPECT_EQ(unused_llm_keys(config), (std::vector<std::string_view>{"llm.model", "llm.max_context"}));
}

}  // namespace
}  // namespace keelgard::config
