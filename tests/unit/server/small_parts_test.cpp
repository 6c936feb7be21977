/*
 * Checks two small helpers: one parses the address to listen on, the other builds the JSON list of
 * models from the config.
 */
#include <gtest/gtest.h>

#include "server/bind_address.hpp"
#include "server/models_endpoint.hpp"

namespace keelgard::server {
namespace {

TEST(BindAddress, AcceptsAddressesAndRefusesNames) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: refused
  };
  // Only numeric addresses with a port are accepted, and IPv6 needs its brackets. Port 0 is valid,
  // while 65536 is one past the highest port.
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
    // Printing the parsed address must give the input text back, which checks address and port
    // together.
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
  // local-m is listed once, under the local owner, although A offers it too. C has no models and
  // adds nothing. The comparison is on the exact text, so key order and spacing count as well.
  EXPECT_EQ(build_models_list(config),
            R"({"data":[)"
            R"({"created":1700000000,"id":"local-m","object":"model","owned_by":"keelgard-local"},)"
            R"({"created":1700000000,"id":"m1","object":"model","owned_by":"A"},)"
            R"({"created":1700000000,"id":"m2","object":"model","owned_by":"A"},)"
            R"({"created":1700000000,"id":"m3","object":"model","owned_by":"B"}],"object":"list"})");
}

}  // namespace
}  // namespace keelgard::server
