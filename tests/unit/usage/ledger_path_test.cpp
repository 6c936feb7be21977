/*
 * Checks how ledger_path picks the database location from three optional inputs, using a table of
 * cases that passes them in as values and so leaves the real environment alone. A case expects
 * either an exact path or a refusal with a one-line error.
 */
#include "usage/ledger_path.hpp"

#include <gtest/gtest.h>

namespace keelgard::usage {
namespace {

struct PathCase {
  const char* name;
  std::optional<std::string> configured;
  std::optional<std::string> state_home;
  std::optional<std::string> home;
  std::optional<std::string> expected;  // nothing: refused
};

TEST(LedgerPath, ConfiguredThenXdgStateHomeThenHome) {
  // A configured path wins, even a relative one, which is kept as given. Its leading "~/" needs a
  // home: without one the result is a refusal, although "/state" is there to fall back on. A
  // relative or empty state home counts as not set.
  const PathCase cases[] = {
      {"configured", "/srv/ledger.db", "/state", "/home/u", "/srv/ledger.db"},
      {"configured relative", "usage.db", "/state", "/home/u", "usage.db"},
      {"configured in home", "~/ledgers/u.db", "/state", "/home/u", "/home/u/ledgers/u.db"},
      {"configured in home without HOME", "~/u.db", "/state", std::nullopt, std::nullopt},
      {"state home", std::nullopt, "/state", "/home/u", "/state/keelgard/usage.db"},
      {"relative state home is ignored", std::nullopt, "state", "/home/u",
       "/home/u/.local/state/keelgard/usage.db"},
      {"empty state home", std::nullopt, "", "/home/u", "/home/u/.local/state/keelgard/usage.db"},
      {"home", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/state/keelgard/usage.db"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = ledger_path(c.configured, c.state_home, c.home);
    if (c.expected) {
      ASSERT_TRUE(path) << c.name << ": " << path.error();
      EXPECT_EQ(path->string(), *c.expected) << c.name;
    } else {
      ASSERT_FALSE(path) << c.name;
      EXPECT_EQ(path.error().find('\n'), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace keelgard::usage
