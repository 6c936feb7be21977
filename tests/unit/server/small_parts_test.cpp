#include <gtest/gtest.h>

#include "server/bind_address.hpp"
#include "server/endpoints.hpp"
#include "server/usage_report.hpp"

namespace keelgard::server {
namespace {

TEST(BindAddress, AcceptsAddressesAndRefusesNames) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080"}, {"0.0.0.0:0", "0.0.0.0:0"},  {"[::1]:9000", "[::1]:9000"},
      {"localhost:8080", nullptr},          {" ", nullptr},              {"127.0.0.1", nullptr},
      {"127.0.0.1:65536", nullptr},         {"127.0.0.1:-1", nullptr},   {"::1:8080", nullptr},
      {"127.0.0.1:80x", nullptr},           {"[127.0.0.1]:80", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_bind_address(c.text);
    if (!c.expected) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text;
    std::ostringstream shown;
    shown << *parsed;
    EXPECT_EQ(shown.str(), c.expected);
  }
}

TEST(ModelsList, LocalFirstThenEachUpstreamModelOnce) {
  config::Config config;
  config.llm.model = "local-m";
  config.upstreams = {
      {"A", "https://a.example/v1", std::nullopt, std::nullopt, {"m1", "m2", "local-m"}},
      {"B", "https://b.example/v1", std::nullopt, std::nullopt, {"m3"}},
      {"C", "https://c.example/v1", std::nullopt, std::nullopt, {}},
  };
  EXPECT_EQ(build_models_list(config),
            R"({"data":[)"
            R"({"created":1700000000,"id":"local-m","object":"model","owned_by":"keelgard-local"},)"
            R"({"created":1700000000,"id":"m1","object":"model","owned_by":"A"},)"
            R"({"created":1700000000,"id":"m2","object":"model","owned_by":"A"},)"
            R"({"created":1700000000,"id":"m3","object":"model","owned_by":"B"}],"object":"list"})");
}

TEST(UsageReader, ReadsCountsFromAnyJsonAndNothingFromOtherText) {
  struct Case {
    const char* body;
    bool json;
    std::optional<std::uint64_t> prompt;
    std::optional<std::uint64_t> completion;
  };
  const Case cases[] = {
      {R"({"id":"x","usage":{"prompt_tokens":3,"completion_tokens":4}})", true, 3, 4},
      {R"({"usage":{"prompt_tokens":1,"completion_tokens":1},"usage":{"prompt_tokens":7}})", true, 7, std::nullopt},
      {R"({"usage":{"prompt_tokens":-1,"completion_tokens":2.0}})", true, std::nullopt, std::nullopt},
      {R"({"usage":{"prompt_tokens":18446744073709551616,"completion_tokens":5}})", true, std::nullopt, 5},
      {R"({"usage":null})", true, std::nullopt, std::nullopt},
      {R"([{"usage":{"prompt_tokens":3}}])", true, std::nullopt, std::nullopt},  // JSON, counted with no tokens
      {R"("text")", true, std::nullopt, std::nullopt},
      {R"({"usage":{"prompt_tokens":3})", false, std::nullopt, std::nullopt},
      {"<html>busy</html>", false, std::nullopt, std::nullopt},
  };
  UsageReader reader;  // one reader for every case, as a worker uses it
  for (const auto& c : cases) {
    const auto usage = reader.read(c.body);
    ASSERT_EQ(usage.has_value(), c.json) << c.body;
    if (!usage) continue;
    EXPECT_EQ(usage->prompt_tokens, c.prompt) << c.body;
    EXPECT_EQ(usage->completion_tokens, c.completion) << c.body;
  }
}

}  // namespace
}  // namespace keelgard::server
