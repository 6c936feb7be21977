// The usage section: read from YAML, checked, and the sample price block of
// config/default.yaml valid once uncommented.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/config.hpp"

namespace keelgard::config {
namespace {

// The sample configuration with its commented price block turned on.
std::string sample_with_prices() {
  // The path starts at the source directory the build passes in, so the test does not depend on
  // its working directory.
  std::ifstream file(std::filesystem::path(KEELGARD_SOURCE_DIR) / "config" / "default.yaml");
  std::stringstream out;
  std::string line;
  while (std::getline(file, line)) {
    // The empty list must go, or the uncommented block would define the key prices a second time.
    if (line == "  prices: []") continue;
    if (line == "  # prices:") line = "  prices:";
    // The prefix is 9 characters long, so substr(9) keeps what follows the brace: "  #   - {model:
    // x}" becomes "    - {model: x}". Other comment lines pass through unchanged.
    if (line.starts_with("  #   - {")) line = "    - {" + line.substr(9);
    out << line << '\n';
  }
  return out.str();
}

TEST(UsageConfig, TheSamplePriceBlockReadsOnceUncommented) {
  const auto config = Config::from_yaml(sample_with_prices());
  ASSERT_TRUE(config) << config.error().text();
  const auto& prices = config->usage.prices;
  // Also fails when the markers in the sample file change and nothing gets uncommented.
  ASSERT_GE(prices.size(), 3U);
  EXPECT_EQ(prices[0].model, "gpt-4o");
  EXPECT_DOUBLE_EQ(prices[0].input, 2.50);
  EXPECT_DOUBLE_EQ(prices[0].output, 10.00);
  EXPECT_EQ(prices[0].cache_read, 1.25);
  EXPECT_EQ(prices[0].cache_write, std::nullopt);
  EXPECT_TRUE(config->usage.enabled);
  EXPECT_EQ(config->usage.retention_days, 90U);
}

TEST(UsageConfig, ReadsEverySetting) {
  const auto config = Config::from_yaml(
      "usage:\n  enabled: false\n  database: /tmp/u.db\n  retention_days: 7\n"
      "  prices:\n    - model: \"claude-*\"\n      input: 3\n      output: 15.5\n      cache_write: 3.75\n");
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_FALSE(config->usage.enabled);
  EXPECT_EQ(config->usage.database, "/tmp/u.db");
  EXPECT_EQ(config->usage.retention_days, 7U);
  ASSERT_EQ(config->usage.prices.size(), 1U);
  // Fields in order: model, input, output, cache_read, cache_write. The whole number 3 reads as
  // 3.0, and the missing cache_read stays unset instead of becoming 0.
  EXPECT_EQ(config->usage.prices[0], (ModelPrice{"claude-*", 3.0, 15.5, std::nullopt, 3.75}));
}

TEST(UsageConfig, RefusesWhatCannotBeALedgerOrAPrice) {
  struct Case {
    const char* yaml;
    const char* message;
  };
  // Messages are fragments, searched for within the full text. The first six break a rule on
  // values, among them NaN and a price that is too large; the last two fail while parsing, for a
  // missing field and a word in place of a number.
  const Case cases[] = {
      {"usage:\n  retention_days: 0\n", "usage.retention_days must be at least 1"},
      {"usage:\n  database: \"\"\n", "usage.database must not be empty"},
      {"usage:\n  prices:\n    - { model: \"\", input: 1, output: 1 }\n", "usage.prices[0] model must not be empty"},
      {"usage:\n  prices:\n    - { model: m, input: -1, output: 1 }\n", "usage.prices[0] input must be"},
      {"usage:\n  prices:\n    - { model: m, input: 1, output: .nan }\n", "usage.prices[0] output must be"},
      {"usage:\n  prices:\n    - { model: m, input: 1, output: 1, cache_read: 1e12 }\n",
       "usage.prices[0] cache_read must be"},
      {"usage:\n  prices:\n    - { model: m, input: 1 }\n", "output"},
      {"usage:\n  prices:\n    - { model: m, input: cheap, output: 1 }\n", "f64"},
  };
  for (const auto& c : cases) {
    const auto config = Config::from_yaml(c.yaml);
    // Ends the whole test at the first text that loads, as there is no error to read; the YAML is
    // printed because the cases have no names.
    ASSERT_FALSE(config) << c.yaml;
    EXPECT_NE(config.error().text().find(c.message), std::string::npos) << c.yaml << " gave " << config.error().text();
  }
}

}  // namespace
}  // namespace keelgard::config
