#include "config/validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace keelgard::config {
namespace {

UpstreamConfig upstream(std::string name, std::string url, std::vector<std::string> models) {
  return UpstreamConfig{std::move(name), std::move(url), std::nullopt, std::nullopt, std::move(models)};
}

struct RuleCase {
  const char* name;
  std::function<void(Config&)> change;
  const char* message;  // empty: the configuration is valid
};

class ValidationRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ValidationRules, ReportTheFirstFailingRule) {
  Config config;
  GetParam().change(config);
  const auto result = validate(config);
  if (std::string(GetParam().message).empty()) {
    EXPECT_TRUE(result.has_value()) << result.error().text();
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), std::string("Invalid configuration: ") + GetParam().message);
  EXPECT_TRUE(std::holds_alternative<ConfigError::Validation>(result.error().value()));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ValidationRules,
    ::testing::Values(
        RuleCase{"defaults_pass", [](Config&) {}, ""},
        RuleCase{"empty_bind", [](Config& c) { c.server.bind.clear(); }, "server.bind must not be empty"},
        RuleCase{"blank_bind_passes", [](Config& c) { c.server.bind = " "; }, ""},
        RuleCase{"empty_endpoint", [](Config& c) { c.llm.endpoint.clear(); }, "llm.endpoint must not be empty"},
        RuleCase{"zero_write_timeout", [](Config& c) { c.server.client_write_timeout_secs = 0; },
                 "server.client_write_timeout_secs must be greater than 0"},
        RuleCase{"zero_requests_in_flight", [](Config& c) { c.server.max_requests_in_flight = 0; },
                 "server.max_requests_in_flight must be greater than 0"},
        RuleCase{"zero_upstream_body", [](Config& c) { c.server.max_upstream_body_bytes = 0; },
                 "server.max_upstream_body_bytes must be greater than 0"},
        RuleCase{"zero_passthrough_body", [](Config& c) { c.server.passthrough_body_limit_bytes = 0; },
                 "server.passthrough_body_limit_bytes must be greater than 0"},
        RuleCase{"guard_unknown_default_action", [](Config& c) { c.guard.default_action = "hide"; },
                 "guard.default_action: unknown action 'hide' (known: redact, local, block, log)"},
        RuleCase{"guard_rule_passes",
                 [](Config& c) { c.guard.rules = {{"ticket_token", R"(\b(TKT-[0-9]{8})\b)", "block"}}; }, ""},
        RuleCase{"guard_rule_bad_pattern",
                 [](Config& c) { c.guard.rules = {{"ticket_token", "(TKT-[0-9]{8}", std::nullopt}}; },
                 "guard.rules[ticket_token] pattern: missing ): (TKT-[0-9]{8}"},
        RuleCase{"guard_rule_unknown_action", [](Config& c) { c.guard.rules = {{"ticket_token", "TKT", "drop"}}; },
                 "guard.rules[ticket_token] action: unknown action 'drop' (known: redact, local, block, log)"},
        RuleCase{"guard_rule_takes_a_built_in_name", [](Config& c) { c.guard.rules = {{"jwt", "eyJ", "log"}}; },
                 "guard.rules[jwt] name is already taken by another rule"},
        RuleCase{"guard_rule_name_not_a_word", [](Config& c) { c.guard.rules = {{"My Rule", "x", "log"}}; },
                 "guard.rules[My Rule] name must be lower-case letters, digits and '_'"},
        RuleCase{"one_connection_passes", [](Config& c) { c.server.max_connections = 1; }, ""},
        RuleCase{"threshold_bounds_pass", [](Config& c) { c.routing.confidence_threshold = 1.0F; }, ""},
        RuleCase{"threshold_zero_passes", [](Config& c) { c.routing.confidence_threshold = 0.0F; }, ""},
        RuleCase{"threshold_above_one", [](Config& c) { c.routing.confidence_threshold = 1.01F; },
                 "routing.confidence_threshold must be between 0.0 and 1.0"},
        RuleCase{"threshold_negative", [](Config& c) { c.routing.confidence_threshold = -0.01F; },
                 "routing.confidence_threshold must be between 0.0 and 1.0"},
        RuleCase{"threshold_nan", [](Config& c) { c.routing.confidence_threshold = std::nanf(""); },
                 "routing.confidence_threshold must be between 0.0 and 1.0"},
        RuleCase{"zero_dimension", [](Config& c) { c.image_pipeline.max_dimension = 0; },
                 "image_pipeline.max_dimension must be greater than 0"},
        RuleCase{"quality_zero", [](Config& c) { c.image_pipeline.jpeg_quality = 0; },
                 "image_pipeline.jpeg_quality must be between 1 and 100"},
        RuleCase{"quality_101", [](Config& c) { c.image_pipeline.jpeg_quality = 101; },
                 "image_pipeline.jpeg_quality must be between 1 and 100"},
        RuleCase{"quality_bounds_pass", [](Config& c) { c.image_pipeline.jpeg_quality = 100; }, ""},
        RuleCase{"two_problems_first_reported",
                 [](Config& c) {
                   c.llm.endpoint.clear();
                   c.image_pipeline.jpeg_quality = 0;
                 },
                 "llm.endpoint must not be empty"},
        RuleCase{"empty_url_names_the_entry",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {"m1"}), upstream("B", "", {})};
                 },
                 "upstreams[B] url must not be empty"},
        RuleCase{"url_of_an_entry_checked_before_its_models",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {"m1", "m2"}), upstream("B", "", {"m2"})};
                 },
                 "upstreams[B] url must not be empty"},
        RuleCase{"model_in_two_entries",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {"m1"}), upstream("B", "https://b", {"m2", "m1"})};
                 },
                 "upstreams: model 'm1' is mapped to multiple upstreams"},
        RuleCase{"model_twice_in_one_entry",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {"m1", "m1"})};
                 },
                 "upstreams: model 'm1' is mapped to multiple upstreams"},
        RuleCase{"duplicate_model_before_a_later_empty_url",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {"m1"}), upstream("B", "https://b", {"m1"}),
                                  upstream("C", "", {})};
                 },
                 "upstreams: model 'm1' is mapped to multiple upstreams"},
        RuleCase{"models_differing_in_case_are_distinct",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {"M1"}), upstream("B", "https://b", {"m1"})};
                 },
                 ""},
        RuleCase{"earlier_rule_wins_over_upstream_rules",
                 [](Config& c) {
                   c.image_pipeline.max_dimension = 0;
                   c.upstreams = {upstream("A", "", {})};
                 },
                 "image_pipeline.max_dimension must be greater than 0"},
        RuleCase{"key_and_key_variable_both_given",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {})};
                   c.upstreams[0].api_key = "sk-1";
                   c.upstreams[0].api_key_env = "A_KEY";
                 },
                 "upstreams[A] gives both api_key and api_key_env; keep one"},
        RuleCase{"key_variable_name_malformed_and_not_echoed",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {})};
                   c.upstreams[0].api_key_env = "sk-live-123";
                 },
                 "upstreams[A] api_key_env must be an environment variable name "
                 "(letters, digits and '_', not starting with a digit)"},
        RuleCase{"key_variable_name_starting_with_a_digit",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {})};
                   c.upstreams[0].api_key_env = "1KEY";
                 },
                 "upstreams[A] api_key_env must be an environment variable name "
                 "(letters, digits and '_', not starting with a digit)"},
        RuleCase{"key_variable_name_passes",
                 [](Config& c) {
                   c.upstreams = {upstream("A", "https://a", {})};
                   c.upstreams[0].api_key_env = "_OPENAI_KEY_2";
                 },
                 ""},
        RuleCase{"unchecked_things_pass",
                 [](Config& c) {
                   c.server.upstream_url = "not a url";
                   c.upstreams = {upstream("A", "x", {}), upstream("A", "y", {})};
                   c.api_key_profiles = {{"p", "k", {"missing"}}, {"q", "k", {}}};
                   c.routing.fast_local_intents = {"NOT_AN_INTENT"};
                 },
                 ""},
        RuleCase{"client_keys_in_file_and_variable_pass",
                 [](Config& c) { c.server.client_keys = {{"alice", "kg-a", {}}, {"bob", {}, "BOB_KEY"}}; }, ""},
        RuleCase{"client_key_without_name", [](Config& c) { c.server.client_keys = {{"", "kg-a", {}}}; },
                 "server.client_keys: every key needs a name"},
        RuleCase{"client_key_name_twice",
                 [](Config& c) { c.server.client_keys = {{"alice", "kg-a", {}}, {"alice", "kg-b", {}}}; },
                 "server.client_keys: name 'alice' is given twice"},
        RuleCase{"client_key_neither_key_nor_variable", [](Config& c) { c.server.client_keys = {{"alice", {}, {}}}; },
                 "server.client_keys[alice] needs one of key and key_env"},
        RuleCase{"client_key_both_key_and_variable",
                 [](Config& c) { c.server.client_keys = {{"alice", "kg-a", "A_KEY"}}; },
                 "server.client_keys[alice] needs one of key and key_env"},
        RuleCase{"client_key_empty", [](Config& c) { c.server.client_keys = {{"alice", "", {}}}; },
                 "server.client_keys[alice] key must not be empty"},
        RuleCase{"client_key_variable_malformed_and_not_echoed",
                 [](Config& c) { c.server.client_keys = {{"alice", {}, "kg-live-1"}}; },
                 "server.client_keys[alice] key_env must be an environment variable name "
                 "(letters, digits and '_', not starting with a digit)"},
        RuleCase{"log_format_json_passes", [](Config& c) { c.logging.format = "json"; }, ""},
        RuleCase{"log_format_unknown", [](Config& c) { c.logging.format = "jsonl"; },
                 "logging.format must be \"pretty\" or \"json\""},
        RuleCase{"catch_all_key_variable_malformed",
                 [](Config& c) { c.server.messages_upstream_api_key_env = "sk-ant-1"; },
                 "server.messages_upstream_api_key_env must be an environment variable name "
                 "(letters, digits and '_', not starting with a digit)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayKeys, EveryRouteNeedsAConfiguredKeyOnceClientsHaveKeys) {
  const auto gateway = [] {
    Config config;
    config.server.client_keys = {{"alice", "kg-a", {}}};
    config.server.upstream_api_key = "sk-openai";
    config.server.messages_upstream_api_key = "sk-ant";
    config.upstreams = {upstream("A", "https://a", {"m1"})};
    config.upstreams[0].api_key = "sk-a";
    return config;
  };
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {"every_key_present", [](Config&) {}, ""},
      {"no_client_keys_no_need", [](Config& c) { c = Config{}; }, ""},
      {"upstream_without_key",
       [](Config& c) { c.upstreams[0].api_key.reset(); },
       "server.client_keys: clients' keys are not forwarded, so upstreams[A] needs api_key or api_key_env"},
      {"catch_all_without_key", [](Config& c) { c.server.upstream_api_key.reset(); },
       "server.client_keys: clients' keys are not forwarded, so the catch-all needs server.upstream_api_key_env"},
      {"messages_catch_all_without_key", [](Config& c) { c.server.messages_upstream_api_key.reset(); },
       "server.client_keys: clients' keys are not forwarded, so the Messages catch-all needs "
       "server.messages_upstream_api_key_env"},
  };
  for (const auto& c : cases) {
    Config config = gateway();
    c.change(config);
    const auto result = validate_gateway_keys(config);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text(), std::string("Invalid configuration: ") + c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace keelgard::config
