#include "dialects/messages/headers.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace keelgard::dialects::messages {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

http::Headers headers(const Pairs& pairs) {
  http::Headers out;
  for (const auto& [name, value] : pairs) out.add(name, value);
  return out;
}

Pairs pairs(const http::Headers& headers) {
  Pairs out;
  for (const auto& header : headers) out.emplace_back(header.name, header.value);
  return out;
}

struct KeyCase {
  const char* name;
  Pairs client;
  std::optional<std::string> key;
};

class ClientKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ClientKey, FromApiKeyOrBearerToken) { EXPECT_EQ(client_key(headers(GetParam().client)), GetParam().key); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientKey,
    ::testing::Values(KeyCase{"api_key", {{"x-api-key", "sk-ant-1"}}, "sk-ant-1"},
                      KeyCase{"bearer_token", {{"authorization", "Bearer tok"}}, "tok"},
                      KeyCase{"lower_case_bearer", {{"authorization", "bearer tok"}}, "tok"},
                      KeyCase{"api_key_wins", {{"authorization", "Bearer tok"}, {"x-api-key", "sk"}}, "sk"},
                      KeyCase{"other_scheme_is_no_key", {{"authorization", "Basic dTpw"}}, std::nullopt},
                      KeyCase{"first_api_key_only", {{"x-api-key", "one"}, {"x-api-key", "two"}}, "one"},
                      KeyCase{"api_key_with_control_byte_falls_to_bearer",
                              {{"x-api-key", "sk\x01"}, {"authorization", "Bearer tok"}},
                              "tok"},
                      KeyCase{"none", {{"content-type", "application/json"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What Claude Code sends, roughly, plus a header that must stay behind.
const Pairs kClient = {{"content-type", "application/json"},
                       {"x-api-key", "sk-client"},
                       {"anthropic-version", "2023-06-01"},
                       {"anthropic-beta", "claude-code-20250219,oauth-2025-04-20"},
                       {"authorization", "Bearer client-token"},
                       {"anthropic-dangerous-direct-browser-access", "true"},
                       {"x-stainless-lang", "js"},
                       {"user-agent", "claude-cli/2.0"}};

TEST(RequestHeaders, RemoteWithItsOwnKeyGetsThatKeyAndNoneOfTheClients) {
  const config::UpstreamSelection selection{"https://api.anthropic.com/v1", "sk-upstream", "keelgard/0.1.0"};
  EXPECT_EQ(pairs(remote_request_headers(headers(kClient), selection)),
            (Pairs{{"content-type", "application/json"},
                   {"anthropic-version", "2023-06-01"},
                   {"anthropic-beta", "claude-code-20250219,oauth-2025-04-20"},
                   {"anthropic-dangerous-direct-browser-access", "true"},
                   {"x-api-key", "sk-upstream"},
                   {"user-agent", "keelgard/0.1.0"}}));
  EXPECT_EQ(auth_source(headers(kClient), selection), "upstream-config");
}

TEST(RequestHeaders, RemoteWithoutAKeyGetsTheClientsKeyHeadersAsReceived) {
  const config::UpstreamSelection selection{"https://api.anthropic.com/v1", std::nullopt, std::nullopt};
  EXPECT_EQ(pairs(remote_request_headers(headers(kClient), selection)),
            (Pairs{{"content-type", "application/json"},
                   {"anthropic-version", "2023-06-01"},
                   {"anthropic-beta", "claude-code-20250219,oauth-2025-04-20"},
                   {"anthropic-dangerous-direct-browser-access", "true"},
                   {"x-api-key", "sk-client"},
                   {"authorization", "Bearer client-token"}}));
  EXPECT_EQ(auth_source(headers(kClient), selection), "client-passthrough");
  EXPECT_EQ(auth_source(headers({{"anthropic-version", "2023-06-01"}}), selection), "none");
}

TEST(RequestHeaders, LocalServerNeverGetsTheClientsKey) {
  EXPECT_EQ(pairs(local_request_headers(headers(kClient))),
            (Pairs{{"content-type", "application/json"},
                   {"anthropic-version", "2023-06-01"},
                   {"anthropic-beta", "claude-code-20250219,oauth-2025-04-20"},
                   {"anthropic-dangerous-direct-browser-access", "true"}}));
}

TEST(AnswerHeaders, RateLimitsRetryAndRequestIdArePassedOn) {
  const http::Headers answer = headers({{"content-type", "application/json"},
                                        {"anthropic-ratelimit-requests-remaining", "49"},
                                        {"request-id", "req_1"},
                                        {"retry-after", "3"},
                                        {"x-ratelimit-remaining-requests", "7"},
                                        {"anthropic-organization-id", "org"},
                                        {"anthropic-ratelimit-tokens-reset", "2026-01-01T00:00:00Z"}});
  EXPECT_EQ(pairs(passed_on_headers(answer)), (Pairs{{"anthropic-ratelimit-requests-remaining", "49"},
                                                     {"request-id", "req_1"},
                                                     {"retry-after", "3"},
                                                     {"anthropic-ratelimit-tokens-reset", "2026-01-01T00:00:00Z"}}));
  EXPECT_TRUE(is_rate_limit("anthropic-ratelimit-input-tokens-limit"));
  EXPECT_FALSE(is_rate_limit("retry-after"));
  EXPECT_FALSE(is_rate_limit("anthropic-ratelimits"));
}

}  // namespace
}  // namespace keelgard::dialects::messages
