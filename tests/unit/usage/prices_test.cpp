/*
 * Checks how PriceList matches a model name to an entry and turns token counts into a cost. Prices
 * are per million tokens, and the order of entries decides which match wins.
 */
#include "usage/prices.hpp"

#include <gtest/gtest.h>

namespace keelgard::usage {
namespace {

TEST(PriceList, TheFirstMatchingEntryPricesTokensPerMillion) {
  // Each entry holds the name or glob, then the input, output, cache read and cache write prices.
  const PriceList prices({{"gpt-4o-mini", 0.15, 0.60, 0.075, std::nullopt},
                          {"gpt-4o*", 2.50, 10.00, std::nullopt, std::nullopt},
                          {"claude-sonnet-4*", 3.00, 15.00, 0.30, 3.75}});
  ASSERT_NE(prices.find("gpt-4o-mini"), nullptr);
  EXPECT_DOUBLE_EQ(prices.find("gpt-4o-mini")->input, 0.15);  // exact name before the glob after it
  EXPECT_DOUBLE_EQ(prices.find("gpt-4o-2024-08-06")->input, 2.50);
  EXPECT_EQ(prices.find("llama-3"), nullptr);

  // The star also matches nothing, so plain "gpt-4o" takes the second entry.
  EXPECT_DOUBLE_EQ(*prices.cost("gpt-4o", {1'000'000, 2'000'000, {}, {}}), 2.50 + 20.00);
  // The parts are 3'000, 7'500, 3'000 and 7'500, together 21'000, or 0.021 after the division.
  EXPECT_DOUBLE_EQ(*prices.cost("claude-sonnet-4-5", {1'000, 500, 10'000, 2'000}),
                   (1'000 * 3.00 + 500 * 15.00 + 10'000 * 0.30 + 2'000 * 3.75) / 1e6);
  // Cache tokens without a cache price cost what input tokens cost.
  EXPECT_DOUBLE_EQ(*prices.cost("gpt-4o", {0, 0, 1'000'000, 1'000'000}), 5.00);
}

TEST(PriceList, NoPriceOrNoTokensIsNoCostNeverZero) {
  const PriceList prices({{"gpt-4o", 2.50, 10.00, std::nullopt, std::nullopt}});
  EXPECT_EQ(prices.cost("unpriced-model", {100, 100, {}, {}}), std::nullopt);
  // Here the model has a price but no count was reported, so the cost is unknown.
  EXPECT_EQ(prices.cost("gpt-4o", {}), std::nullopt);
  EXPECT_EQ(PriceList().cost("gpt-4o", {100, 100, {}, {}}), std::nullopt);
  EXPECT_DOUBLE_EQ(*prices.cost("gpt-4o", {0, 0, {}, {}}), 0.0);  // reported zero is a real zero
}

}  // namespace
}  // namespace keelgard::usage
