/*
 * Checks, as a table of flags, when a failed request may be sent again on a new connection.
 */
#include "http/plain/retry_rule.hpp"

#include <gtest/gtest.h>

namespace keelgard::http::plain {
namespace {

TEST(RetryRule, OnlyAPooledConnectionThatBrokeBeforeAnyAnswerByteIsReplaced) {
  struct Case {
    std::string name;
    AttemptEnd end;
    bool again;
  };
  // The flags by position: connection reused, answer byte seen, connection broken, not yet sent
  // again, body repeatable. Each row after the first flips exactly one of them, which alone
  // forbids the retry.
  const std::vector<Case> cases = {
      {"reused, broke, no byte", {true, false, true, true, true}, true},
      {"fresh connection", {false, false, true, true, true}, false},
      {"an answer byte came", {true, true, true, true, true}, false},
      {"not broken: a time-out or a refused head", {true, false, false, true, true}, false},
      {"already sent again once", {true, false, true, false, true}, false},
      {"the body sent cannot be sent again", {true, false, true, true, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send_again_on_fresh_connection(c.end), c.again);
  }
}

}  // namespace
}  // namespace keelgard::http::plain
