/*
 * Checks UsageSummary, which takes entries one at a time through add and then gives overall totals
 * and totals per group. Remote requests add up to a cost and local ones to a saving, and an amount
 * stays empty when nothing behind it has a price. The last test covers the percentile function on
 * its own.
 */
#include "usage/usage_summary.hpp"

#include <gtest/gtest.h>

#include "ledger_test_support.hpp"

namespace keelgard::usage {
namespace {

constexpr std::int64_t kDay1 = 1'765'929'600'000;  // 2025-12-17T00:00:00Z
using testing::kDayMs;

// Leaves upstream and profile unset, which the grouping test relies on for its "-" keys.
LedgerEntry entry(std::string route, std::string asked, std::string used, std::optional<std::uint64_t> input,
                  std::optional<std::uint64_t> output, std::optional<std::int64_t> ttft, std::int64_t time = kDay1) {
  LedgerEntry e;
  e.time_ms = time;
  e.route = std::move(route);
  e.model_requested = std::move(asked);
  e.model_used = std::move(used);
  e.tokens.input = input;
  e.tokens.output = output;
  e.time_to_first_token_ms = ttft;
  e.dialect = "chat";
  return e;
}

// Only gpt-4o has a price, so local-small and claude-x stand for unpriced models.
const PriceList kPrices({{"gpt-4o", 2.0, 10.0, std::nullopt, std::nullopt}});

TEST(UsageSummary, SplitsLocalAndRemoteAndPricesEachAtTheRightModel) {
  UsageSummary summary(GroupBy::route, kPrices);
  // Kept local although gpt-4o was asked for: saves what gpt-4o would have cost.
  summary.add(entry("local", "gpt-4o", "local-small", 1'000'000, 100'000, 10));
  // Answered remotely: costs what the model that answered charges.
  summary.add(entry("remote", "gpt-4o", "gpt-4o", 500'000, 0, 30));
  summary.add(entry("local_then_remote", "gpt-4o", "gpt-4o", 0, 100'000, 50));
  // The client named the local model, which has no price: no saving claimed.
  summary.add(entry("explicit_local", "local-small", "local-small", 7, 7, std::nullopt));
  // No price for the model that answered: tokens, but no cost.
  summary.add(entry("bypass", "claude-x", "claude-x", 3, 4, 20));

  // Both "local" and "explicit_local" count as local. "local_then_remote" counts as remote and is
  // also the one fallback.
  const GroupTotals total = summary.total();
  EXPECT_EQ(total.requests, 5U);
  EXPECT_EQ(total.local_requests, 2U);
  EXPECT_EQ(total.remote_requests, 3U);
  EXPECT_EQ(total.fallbacks, 1U);
  EXPECT_EQ(total.local_input_tokens, 1'000'007U);
  EXPECT_EQ(total.remote_output_tokens, 100'004U);
  // One million input tokens at 2.0 plus 100'000 output tokens at 10.0 per million. The unpriced
  // local request adds nothing and does not empty the sum.
  EXPECT_DOUBLE_EQ(*total.saved_usd, 2.0 + 1.0);
  EXPECT_DOUBLE_EQ(*total.remote_cost_usd, 1.0 + 1.0);
  EXPECT_DOUBLE_EQ(total.local_share(), 0.4);
  // Four requests have a time: 10, 20, 30 and 50. The median is the second of them, 20, and the
  // 95th percentile rounds up to the fourth, 50. The request without a time is left out.
  EXPECT_EQ(total.ttft_p50_ms, 20);
  EXPECT_EQ(total.ttft_p95_ms, 50);

  const auto groups = summary.groups();
  // Five different routes make five groups, sorted by key and not by the order of adding.
  ASSERT_EQ(groups.size(), 5U);
  EXPECT_EQ(groups[0].key, "bypass");
  EXPECT_EQ(groups[0].remote_cost_usd, std::nullopt);  // unpriced, not zero
  EXPECT_EQ(groups[1].key, "explicit_local");
  EXPECT_EQ(groups[1].saved_usd, std::nullopt);
  EXPECT_EQ(groups[1].ttft_p50_ms, std::nullopt);
}

TEST(UsageSummary, GroupsByEachKeyWithAMarkForMissingValues) {
  struct Case {
    GroupBy by;
    std::vector<std::string> keys;
  };
  // Differs from the first entry in every key tested below. Its time is 5 ms into the next UTC
  // day, so it must fall under 2025-12-18.
  auto second = entry("remote", "gpt-4o", "gpt-4o", 1, 1, 1, kDay1 + kDayMs + 5);
  second.upstream = "openai";
  second.profile = "team";
  second.dialect = "messages";
  const Case cases[] = {
      {GroupBy::day, {"2025-12-17", "2025-12-18"}},
      {GroupBy::model, {"gpt-4o", "local-small"}},
      {GroupBy::dialect, {"chat", "messages"}},
      {GroupBy::upstream, {"-", "openai"}},
      {GroupBy::profile, {"-", "team"}},
  };
  for (const auto& c : cases) {
    // A new summary per case, since the grouping is fixed when it is constructed.
    UsageSummary summary(c.by, kPrices);
    summary.add(entry("local", "local-small", "local-small", 1, 1, 1));
    summary.add(second);
    std::vector<std::string> keys;
    for (const auto& g : summary.groups()) keys.push_back(g.key);
    EXPECT_EQ(keys, c.keys) << group_by_name(c.by);
    // Turns the key into its name and back, so the two functions have to agree.
    EXPECT_EQ(group_by_named(group_by_name(c.by)), c.by);
  }
  EXPECT_EQ(group_by_named("week"), std::nullopt);
}

TEST(Percentile, NearestRank) {
  // Out of order on purpose. The rank is the share times the count, rounded up: 0.5 of 5 gives the
  // third smallest, 30, and 0.95 of 5 gives the fifth, 50.
  std::vector<std::int64_t> values{50, 10, 40, 20, 30};
  EXPECT_EQ(percentile(values, 0.5), 30);
  EXPECT_EQ(percentile(values, 0.95), 50);
  std::vector<std::int64_t> one{7};
  EXPECT_EQ(percentile(one, 0.5), 7);
  std::vector<std::int64_t> none;
  EXPECT_EQ(percentile(none, 0.5), std::nullopt);
}

}  // namespace
}  // namespace keelgard::usage
