#include "config/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace keelgard::config {
namespace {

// ---- documents that read ---------------------------------------------------

struct ValueCase {
  const char* name;
  const char* yaml;
  std::function<Config()> expected;  // built from the defaults, changed where the file says so
};

class ReadsValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ReadsValues, GivesTheExpectedTree) {
  const auto read = read_config_yaml(GetParam().yaml);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, GetParam().expected());
}

Config defaults() { return Config{}; }

INSTANTIATE_TEST_SUITE_P(
    Yaml, ReadsValues,
    ::testing::Values(
        ValueCase{"empty_file", "", defaults}, ValueCase{"only_comments", "# nothing here\n", defaults},
        ValueCase{"empty_mapping", "{}\n", defaults}, ValueCase{"null_document", "~\n", defaults},
        ValueCase{"unknown_and_capitalised_keys_ignored",
                  "extra: 1\nServer: {bind: '1.2.3.4:5'}\nllm: {nope: [1, 2], model: m}\n",
                  [] {
                    Config c;
                    c.llm.model = "m";
                    return c;
                  }},
        ValueCase{"tool_execution_written_without_confirmation_list", "tool_execution:\n  enabled: false\n",
                  [] {
                    Config c;
                    c.tool_execution.enabled = false;
                    c.tool_execution.require_confirmation_for.clear();
                    return c;
                  }},
        ValueCase{"section_without_value_reads_as_empty_section", "tool_execution:\ncache:\n",
                  [] {
                    Config c;
                    c.tool_execution.require_confirmation_for.clear();
                    return c;
                  }},
        ValueCase{"guard_section",
                  "guard:\n  enabled: false\n  default_action: block\n  scan_local: true\n"
                  "  rules:\n    - {name: ticket, pattern: 'TKT-[0-9]+'}\n    - {name: t2, pattern: x, action: log}\n"
                  "  allow: [AKIAIOSFODNN7EXAMPLE, '/.*EXAMPLE/']\n",
                  [] {
                    Config c;
                    c.guard.enabled = false;
                    c.guard.default_action = "block";
                    c.guard.scan_local = true;
                    c.guard.rules = {{"ticket", "TKT-[0-9]+", std::nullopt}, {"t2", "x", "log"}};
                    c.guard.allow = {"AKIAIOSFODNN7EXAMPLE", "/.*EXAMPLE/"};
                    return c;
                  }},
        ValueCase{"server_bind_only_keeps_other_defaults", "server:\n  bind: \"0.0.0.0:9000\"\n",
                  [] {
                    Config c;
                    c.server.bind = "0.0.0.0:9000";
                    return c;
                  }},
        ValueCase{"logging_file_null_is_absent", "logging:\n  file: null\n  level: debug\n",
                  [] {
                    Config c;
                    c.logging.level = "debug";
                    return c;
                  }},
        ValueCase{"logging_file_given", "logging:\n  file: /var/log/kg.log\n",
                  [] {
                    Config c;
                    c.logging.file = "/var/log/kg.log";
                    return c;
                  }},
        ValueCase{"command_timeout_with_final_s_is_not_a_key",
                  "tool_execution:\n  command_timeout_secs: 5\n  require_confirmation_for: [rm, mv]\n",
                  [] {
                    Config c;
                    c.tool_execution.require_confirmation_for = {"rm", "mv"};
                    return c;
                  }},
        ValueCase{"numbers_in_every_form",
                  "llm:\n  max_context: 0x2000\n  top_k: +7\n  timeout_secs: 0o17\n  temperature: 1\n"
                  "  top_p: .5\n  repeat_penalty: 1e0\nimage_pipeline:\n  jpeg_quality: 255\n"
                  "  max_dimension: 4294967295\nserver:\n  upstream_timeout_secs: 18446744073709551615\n",
                  [] {
                    Config c;
                    c.llm.max_context = 8192;
                    c.llm.top_k = 7;
                    c.llm.timeout_secs = 15;
                    c.llm.temperature = 1.0F;
                    c.llm.top_p = 0.5F;
                    c.llm.repeat_penalty = 1.0F;
                    c.image_pipeline.jpeg_quality = 255;
                    c.image_pipeline.max_dimension = 4294967295U;
                    c.server.upstream_timeout_secs = 18446744073709551615ULL;
                    return c;
                  }},
        ValueCase{"booleans_and_lists",
                  "server:\n  sanitize_tools: True\n  cors_allowed_origins: ['https://app.example', '*']\n"
                  "routing:\n  fast_local_intents: []\n  uncertain_fallback_to_remote: FALSE\n",
                  [] {
                    Config c;
                    c.server.sanitize_tools = true;
                    c.server.cors_allowed_origins = {"https://app.example", "*"};
                    c.routing.fast_local_intents.clear();
                    c.routing.uncertain_fallback_to_remote = false;
                    return c;
                  }},
        ValueCase{"upstreams_and_profiles_in_file_order",
                  "upstreams:\n  - name: b\n    url: https://b/v1\n    api_key: 12345\n"
                  "  - {name: a, url: 'https://a/v1', user_agent: ua, models: [m1, m2], api_key: ~}\n"
                  "api_key_profiles:\n  - {name: p, key: k, chain: []}\n",
                  [] {
                    Config c;
                    c.upstreams = {{"b", "https://b/v1", "12345", std::nullopt, {}},
                                   {"a", "https://a/v1", std::nullopt, "ua", {"m1", "m2"}}};
                    c.api_key_profiles = {{"p", "k", {}}};
                    return c;
                  }},
        ValueCase{"duplicate_unknown_keys_are_still_ignored", "x: 1\nx: 2\n", defaults}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- documents that fail ---------------------------------------------------

struct ErrorCase {
  const char* name;
  const char* yaml;
  const char* error;
};

class RejectsDocument : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RejectsDocument, WithPathAndPosition) {
  const auto read = read_config_yaml(GetParam().yaml);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Yaml, RejectsDocument,
    ::testing::Values(
        ErrorCase{"u8_out_of_range", "image_pipeline:\n  jpeg_quality: 300\n",
                  "image_pipeline.jpeg_quality: invalid value: integer `300`, expected u8 at line 2 column 17"},
        ErrorCase{"negative_u64", "server:\n  bind: x\n  upstream_timeout_secs: -1\n",
                  "server.upstream_timeout_secs: invalid value: integer `-1`, expected u64 at line 3 column 26"},
        ErrorCase{"fractional_size", "llm:\n  max_context: 1.5\n",
                  "llm.max_context: invalid type: floating point `1.5`, expected usize at line 2 column 16"},
        ErrorCase{"u32_out_of_range", "llm:\n  top_k: 4294967296\n",
                  "llm.top_k: invalid value: integer `4294967296`, expected u32 at line 2 column 10"},
        ErrorCase{"beyond_64_bits", "cache:\n  ttl_minutes: 18446744073709551616\n",
                  "cache.ttl_minutes: invalid value: integer `18446744073709551616`, expected u64 at line 2 column 16"},
        ErrorCase{"quoted_number_is_text", "cache:\n  ttl_minutes: '5'\n",
                  "cache.ttl_minutes: invalid type: string \"5\", expected u64 at line 2 column 16"},
        ErrorCase{"section_of_wrong_kind", "server: 5\n",
                  "server: invalid type: integer `5`, expected struct ServerConfig at line 1 column 9"},
        ErrorCase{"list_entry_of_wrong_kind", "upstreams: [true]\n",
                  "upstreams[0]: invalid type: boolean `true`, expected struct UpstreamConfig at line 1 column 13"},
        ErrorCase{"top_level_sequence", "- a\n", "invalid type: sequence, expected struct Config at line 1 column 1"},
        ErrorCase{"top_level_text", "hello\n",
                  "invalid type: string \"hello\", expected struct Config at line 1 column 1"},
        ErrorCase{"upstream_without_url", "upstreams:\n  - name: a\n    models: [m]\n",
                  "upstreams[0]: missing field `url` at line 2 column 5"},
        ErrorCase{"profile_without_chain", "api_key_profiles:\n  - {name: p, key: k}\n",
                  "api_key_profiles[0]: missing field `chain` at line 2 column 5"},
        ErrorCase{"duplicate_key_in_section", "server:\n  bind: a\n  bind: b\n",
                  "server: duplicate field `bind` at line 3 column 3"},
        ErrorCase{"duplicate_section", "llm: {}\nllm: {}\n", "duplicate field `llm` at line 2 column 1"},
        ErrorCase{"boolean_as_word", "server:\n  sanitize_tools: yes\n",
                  "server.sanitize_tools: invalid type: string \"yes\", expected a boolean at line 2 column 19"},
        ErrorCase{
            "list_as_text", "routing:\n  fast_local_intents: SHELL\n",
            "routing.fast_local_intents: invalid type: string \"SHELL\", expected a sequence at line 2 column 23"},
        ErrorCase{"list_item_as_mapping", "routing:\n  fast_local_intents: [{a: 1}]\n",
                  "routing.fast_local_intents[0]: invalid type: map, expected a string at line 2 column 24"},
        ErrorCase{"float_as_text", "llm:\n  temperature: hot\n",
                  "llm.temperature: invalid type: string \"hot\", expected f32 at line 2 column 16"},
        ErrorCase{"null_required_text", "llm:\n  model: ~\n",
                  "llm.model: invalid type: unit value, expected a string at line 2 column 10"},
        ErrorCase{"syntax_error", "a: [1,\n", "end of sequence flow not found at line 2 column 1"},
        ErrorCase{"several_documents", "a: 1\n---\nb: 2\n",
                  "deserializing from YAML containing more than one document is not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keelgard::config
