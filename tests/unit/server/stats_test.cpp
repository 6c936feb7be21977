/*
 * Calls the recording methods of Stats directly and checks which counters each one moves. Most
 * calls touch two places, a global total and the entry of the named model, which is created on
 * first use. Tokens and requests are counted apart, so a stream's usage can arrive without
 * counting the request again.
 */
#include "server/stats.hpp"

#include <gtest/gtest.h>

namespace keelgard::server {
namespace {

TEST(Stats, FreshRecordIsEmpty) {
  Stats s;
  EXPECT_TRUE(s.models.empty());
  // The counters are unsigned, so one sum of zero covers the four of them.
  EXPECT_EQ(s.remote.requests + s.llm.requests + s.bypass_requests + s.stream_mid_errors, 0U);
}

TEST(Stats, LocalCallsAddUpGloballyAndPerModel) {
  Stats s;
  s.record_llm("m", 10, 5);
  s.record_llm("m", 20, 7);
  EXPECT_EQ(s.llm.requests, 2U);
  EXPECT_EQ(s.llm.input_tokens, 30U);
  EXPECT_EQ(s.llm.output_tokens, 12U);
  const auto& m = s.models.at("m");
  EXPECT_EQ(m.usage.requests, 2U);
  EXPECT_EQ(m.usage.input_tokens, 30U);
  EXPECT_EQ(m.usage.output_tokens, 12U);
  // These are separate counters, which calls to the local model must leave alone.
  EXPECT_EQ(s.local_requests, 0U);
  EXPECT_EQ(s.local_input_tokens_estimated, 0U);
}

// The last argument picks the local or the remote totals; the request count stays zero in both the
// global and the model record.
TEST(Stats, StreamUsageCountsTokensButNoRequests) {
  Stats s;
  s.record_stream_usage("r", 3, 4, false);
  s.record_stream_usage("l", 1, 2, true);
  EXPECT_EQ(s.remote_stream.input_tokens, 3U);
  EXPECT_EQ(s.remote_stream.output_tokens, 4U);
  EXPECT_EQ(s.llm_stream.input_tokens, 1U);
  EXPECT_EQ(s.llm_stream.output_tokens, 2U);
  EXPECT_EQ(s.remote.requests, 0U);
  EXPECT_EQ(s.remote_stream.requests, 0U);
  EXPECT_EQ(s.models.at("r").stream_requests, 0U);
  EXPECT_EQ(s.models.at("r").usage.input_tokens, 3U);
  EXPECT_EQ(s.models.at("r").usage.output_tokens, 4U);
}

TEST(Stats, RequestKindsCountWhereTheyBelong) {
  Stats s;
  s.record_remote("a", 1, 1);
  s.record_bypass("a");
  s.record_bypass_tokens("a", 2, 3);
  s.record_stream("a");
  s.record_llm_stream("b");
  s.record_stream_error();
  EXPECT_EQ(s.remote.requests, 1U);
  EXPECT_EQ(s.bypass_requests, 1U);
  // Bypass tokens join the remote totals, 1 + 2 in and 1 + 3 out, although the bypass request
  // itself is not in remote.requests.
  EXPECT_EQ(s.remote.input_tokens, 3U);
  EXPECT_EQ(s.remote.output_tokens, 4U);
  EXPECT_EQ(s.remote_stream.requests, 1U);
  EXPECT_EQ(s.llm_stream.requests, 1U);
  EXPECT_EQ(s.stream_mid_errors, 1U);
  // For the model, the remote and the bypass request count together; the streamed one is kept
  // apart.
  EXPECT_EQ(s.models.at("a").usage.requests, 2U);
  EXPECT_EQ(s.models.at("a").stream_requests, 1U);
  EXPECT_EQ(s.models.at("b").stream_requests, 1U);
  EXPECT_EQ(s.models.size(), 2U);  // a stream error touches no model
}

// Three of the six headers are kept, with names in lower case. "x-ratelimits" lacks the hyphen
// after the prefix, the reset value has bytes outside ASCII, and the content type is unrelated.
TEST(Stats, RateLimitHeadersAreFilteredStoredAndReplaced) {
  Stats s;
  http::Headers first;
  first.add("x-ratelimit-remaining-requests", "99");
  first.add("x-request-limit-foo", "5");
  first.add("x-ratelimits", "1");
  first.add("X-RateLimit-Limit-Tokens", "1000");
  first.add("x-ratelimit-reset", "caf\xC3\xA9");
  first.add("content-type", "application/json");
  s.record_rate_limits("m", first);
  const std::map<std::string, std::string> expected{
      {"x-ratelimit-remaining-requests", "99"}, {"x-request-limit-foo", "5"}, {"x-ratelimit-limit-tokens", "1000"}};
  EXPECT_EQ(s.models.at("m").rate_limits, expected);

  http::Headers later;
  later.add("x-ratelimit-remaining-requests", "98");
  s.record_rate_limits("m", later);
  EXPECT_EQ(s.models.at("m").rate_limits.at("x-ratelimit-remaining-requests"), "98");
  // A later answer updates the headers it carries; one it leaves out keeps its old value.
  EXPECT_EQ(s.models.at("m").rate_limits.at("x-request-limit-foo"), "5");

  // Even with no headers to store, the model gets an entry.
  s.record_rate_limits("fresh", http::Headers{});
  EXPECT_TRUE(s.models.contains("fresh"));
}

}  // namespace
}  // namespace keelgard::server

namespace keelgard::server {
namespace {

// Counts are nested, rule first and then action, so redact and block under one rule stay separate
// while the rule is one entry of the outer map.
TEST(Stats, GuardCountsByRuleThenAction) {
  Stats stats;
  EXPECT_TRUE(stats.guard.empty());
  stats.record_guard("aws_access_key", "redact");
  stats.record_guard("aws_access_key", "redact");
  stats.record_guard("aws_access_key", "block");
  stats.record_guard("jwt", "log");
  EXPECT_EQ(stats.guard["aws_access_key"]["redact"], 2U);
  EXPECT_EQ(stats.guard["aws_access_key"]["block"], 1U);
  EXPECT_EQ(stats.guard["jwt"]["log"], 1U);
  EXPECT_EQ(stats.guard.size(), 2U);
}

}  // namespace
}  // namespace keelgard::server
