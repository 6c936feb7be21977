#include "text/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keelgard::text {
namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(Glob, MatchesStarsAndQuestionMarksOverTheWholeName) {
  const GlobCase cases[] = {
      {"gpt-4o", "gpt-4o", true},
      {"gpt-4o", "gpt-4o-mini", false},
      {"gpt-4o*", "gpt-4o-mini", true},
      {"claude-*-4*", "claude-sonnet-4-20250514", true},
      {"claude-*-4*", "claude-3-5-haiku", false},
      {"?pt-4o", "gpt-4o", true},
      {"?pt-4o", "pt-4o", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**a", "bba", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

TEST(Glob, AHostilePatternStaysLinear) {
  // Exponential backtracking would not finish this.
  const std::string pattern = std::string(50, '*') + std::string(50, 'a') + "b";
  EXPECT_FALSE(glob_matches(pattern, std::string(10'000, 'a')));
}

}  // namespace
}  // namespace keelgard::text
