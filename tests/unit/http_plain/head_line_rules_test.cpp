/*
 * Checks the rules that judge an answer's head line by line. judge_status_line takes a status line
 * without its line end, judge_head_line takes any head line with it and carries a HeadPosition
 * from line to line, and judge_answer_start takes the first bytes before a line is complete. Each
 * returns nothing for an accepted line and a fault for a refused one.
 */
#include "http/plain/head_line_rules.hpp"

#include "fault_printing.hpp"

#include <gtest/gtest.h>

namespace keelgard::http::plain {
namespace {

// Returns an optional, so that a case can hold it next to std::nullopt and compare it directly
// with a verdict.
std::optional<AnswerFault> unsupported(std::string detail) { return AnswerFault{FaultKind::unsupported, detail}; }
std::optional<AnswerFault> weird(std::string detail) { return AnswerFault{FaultKind::weird_head, detail}; }

// The reason phrase may be missing, but the code must be a number from 100 with three digits: 099
// and 1000 are refused. HTTP/2 is accepted without counting as 1.1.
TEST(HeadLineRules, StatusLinesCurlTakesAndThoseItRefuses) {
  struct Case {
    std::string line;
    std::optional<AnswerFault> fault;
    bool http11;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK", std::nullopt, true},
      {"HTTP/1.1 200", std::nullopt, true},
      {"HTTP/1.0 404 Not Found", std::nullopt, false},
      {"HTTP/2 200", std::nullopt, false},
      {"HTTP/1.2 200 OK", unsupported("Unsupported HTTP version (1.2) in response"), false},
      {"HTTP/1.1 abc", unsupported("Unsupported HTTP version in response"), false},
      {"HTTP/1.1", unsupported("Unsupported HTTP version in response"), false},
      {"HTTP/1.1 1000 OK", unsupported("Unsupported response code in HTTP response"), false},
      {"HTTP/1.1 099 OK", unsupported("Unsupported response code in HTTP response"), false},
      {"hello", unsupported("Received HTTP/0.9 when not allowed"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts as the opposite of what is expected, so the check fails if the call does not write
    // it, on refused lines too.
    bool http11 = !c.http11;
    EXPECT_EQ(judge_status_line(c.line, http11), c.fault);
    EXPECT_EQ(http11, c.http11);
  }
}

TEST(HeadLineRules, FieldLinesCurlRefusesBeforeAnyParserSeesThem) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // after "HTTP/1.1 200 OK"; the last one is judged
    std::optional<AnswerFault> fault;
  };
  // A folded line is accepted only behind a field. The NUL case passes its length of 10, because a
  // string built from the bare literal would end at the NUL.
  const std::vector<Case> cases = {
      {"an ordinary field", {"x-a: 1\r\n"}, std::nullopt},
      {"a name with a trailing blank: dropped later, not refused", {"x-a : 1\r\n"}, std::nullopt},
      {"a bare CR inside the value", {"x-a: a\rx-b: 1\r\n"}, std::nullopt},
      {"an empty name", {": v\r\n"}, std::nullopt},
      {"a folded line after a field", {"x-a: 1\r\n", "  more\r\n"}, std::nullopt},
      {"a folded first line", {"  more\r\n"}, weird("Header without colon")},
      {"blanks only, first", {"   \r\n"}, weird("Header without colon")},
      {"no colon", {"x-a: 1\r\n", "no colon here\r\n"}, weird("Header without colon")},
      {"a NUL byte", {std::string("x-a: a\0b\r\n", 10)}, weird("Nul byte in header")},
      {"a CR before the colon", {"abc\rdef: 1\r\n"}, unsupported("A libcurl function was given a bad argument")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadPosition position;
    ASSERT_EQ(judge_head_line("HTTP/1.1 200 OK\r\n", position), std::nullopt);
    // The earlier lines only move the position along and must all pass; the last one is left for
    // the check below.
    for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) ASSERT_EQ(judge_head_line(c.lines[i], position), std::nullopt);
    EXPECT_EQ(judge_head_line(c.lines.back(), position), c.fault);
  }
}

// After the blank line a status line is due again, so a field line there is judged as an answer
// without one.
TEST(HeadLineRules, ABlankLineOpensTheNextHead) {
  HeadPosition position;
  for (std::string_view line : {"HTTP/1.1 100 Continue\r\n", "\r\n"}) ASSERT_EQ(judge_head_line(line, position), std::nullopt);
  EXPECT_TRUE(position.status_line);
  EXPECT_EQ(judge_head_line("x-a: 1\r\n", position), unsupported("Received HTTP/0.9 when not allowed"));
}

// A start that still matches "HTTP/" as far as it goes stays undecided, even when empty. One wrong
// byte settles it, and letter case counts, so "h" is refused.
TEST(HeadLineRules, TheStartOfAnAnswerShowsHttp09AtOnce) {
  for (std::string_view start : {"", "H", "HTTP", "HTTP/", "HTTP/1.1 2"}) EXPECT_EQ(judge_answer_start(start), std::nullopt) << start;
  for (std::string_view start : {"h", "HTTX", "hello world"})
    EXPECT_EQ(judge_answer_start(start), unsupported("Received HTTP/0.9 when not allowed")) << start;
}

}  // namespace
}  // namespace keelgard::http::plain
