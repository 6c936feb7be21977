/*
 * Feeds ResponseHeadParser one line at a time and checks when it reports a finished head, what it
 * keeps and what it refuses. feed returns true just at the blank line that ends the final head;
 * before that, after it and after a refusal it returns false. A refusal therefore shows up through
 * refusal(), not through the return value of feed. The tests compare the kept fields as plain
 * Field values, in the order they arrived.
 */
#include "http/response_head.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keelgard::http {
namespace {

struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};

std::vector<Field> fields(const Headers& headers) {
  std::vector<Field> out;
  for (const auto& header : headers) out.push_back({header.name, header.value});
  return out;
}

TEST(ResponseHeadParser, CompletesAtTheBlankLineAfterTheFinalHead) {
  ResponseHeadParser parser;
  EXPECT_FALSE(parser.feed("HTTP/1.1 200 OK\r\n"));
  EXPECT_FALSE(parser.feed("Content-Type:  application/json \r\n"));
  EXPECT_FALSE(parser.feed("X-RateLimit-Limit: 10\r\n"));
  EXPECT_FALSE(parser.feed("x-empty:\r\n"));
  EXPECT_FALSE(parser.complete());
  EXPECT_TRUE(parser.feed("\r\n"));
  EXPECT_EQ(parser.status(), 200u);
  // Names come out in lower case and values without the blanks around them; a field with an empty
  // value is kept.
  EXPECT_THAT(fields(parser.headers()), ::testing::ElementsAre(Field{"content-type", "application/json"},
                                                               Field{"x-ratelimit-limit", "10"}, Field{"x-empty", ""}));
}

TEST(ResponseHeadParser, DropsInterimHeadsAndTheirFields) {
  ResponseHeadParser parser;
  // Both interim heads end with a blank line of their own, which must not complete the parser. The
  // link field of the 103 is gone from the result, and the final status line has neither a minor
  // version nor a reason phrase.
  for (std::string_view line : {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "link: </a>\r\n",
                                "\r\n", "HTTP/2 404 \r\n", "x-a: 1\r\n"})
    EXPECT_FALSE(parser.feed(line)) << line;
  EXPECT_TRUE(parser.feed("\r\n"));
  EXPECT_EQ(parser.status(), 404u);
  EXPECT_THAT(fields(parser.headers()), ::testing::ElementsAre(Field{"x-a", "1"}));
}

TEST(ResponseHeadParser, IgnoresTrailersAfterTheHead) {
  ResponseHeadParser parser;
  parser.feed("HTTP/1.1 200 OK\r\n");
  ASSERT_TRUE(parser.feed("\r\n"));
  EXPECT_FALSE(parser.feed("x-trailer: 1\r\n"));
  EXPECT_FALSE(parser.feed("\r\n"));
  EXPECT_TRUE(parser.headers().empty());
}

TEST(ResponseHeadParser, AnUnreadableStatusLineNeverCompletes) {
  ResponseHeadParser parser;
  parser.feed("HTTP/1.1 abc\r\n");
  EXPECT_FALSE(parser.feed("\r\n"));
  EXPECT_FALSE(parser.complete());
  ASSERT_TRUE(parser.refusal().has_value());
  EXPECT_EQ(*parser.refusal(), "response head without a readable status line");
}

// A head past its bounds, or with a line that is no field, is refused at the
// line that shows it, and nothing after it is read.
TEST(ResponseHeadParser, RefusesAHeadPastItsBoundsOrNotAHead) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
    std::optional<std::string> refusal;
  };
  // With 59 letters v the long line has 69 bytes, so 17 + 12 + 69 + 2 for the blank line is
  // exactly 100. One letter more gives 99 before the blank line and 101 with it, so the blank line
  // has to be counted too.
  const HeadLimits limits{.max_bytes = 100, .max_fields = 3};
  const std::string status = "HTTP/1.1 200 OK\r\n";  // 17 bytes
  const std::vector<Case> cases = {
      {"at both limits", {"a: 1\r\n", "b: 2\r\n", "x-long: " + std::string(100 - 17 - 12 - 10 - 2, 'v') + "\r\n"},
       std::nullopt},
      {"one byte over", {"a: 1\r\n", "b: 2\r\n", "x-long: " + std::string(100 - 17 - 12 - 10 - 1, 'v') + "\r\n"},
       "response head larger than the limit of 100 bytes (server.max_header_bytes)"},
      {"one field over", {"a: 1\r\n", "b: 2\r\n", "c: 3\r\n", "d: 4\r\n"},
       "response head with more than 3 header fields (server.max_header_count)"},
      {"dropped fields count too", {"a : 1\r\n", "b\x01: 2\r\n", "c: \x01\r\n", "d: 4\r\n"},
       "response head with more than 3 header fields (server.max_header_count)"},
      {"a line without a colon", {"a: 1\r\n", "no colon\r\n"}, "response head with a line that is no header field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHeadParser parser(limits);
    EXPECT_FALSE(parser.feed(status));
    for (const auto& field : c.fields) EXPECT_FALSE(parser.feed(field));
    const bool completed = parser.feed("\r\n");
    EXPECT_EQ(completed, !c.refusal.has_value());
    EXPECT_EQ(parser.refusal(), c.refusal);
    if (c.refusal) {
      // Fields taken in before the refusal are gone as well: in the case of one field over, a, b
      // and c were still within the limit of 3.
      EXPECT_TRUE(parser.headers().empty());
    }
  }
}

// Only a field whose name is a token and whose value holds no control byte
// but a tab is kept; the others are dropped and counted.
TEST(ResponseHeadParser, DropsFieldsThatCouldSplitAHead) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<Field> kept;
  };
  const std::vector<Case> cases = {
      {"bare CR", "x-bare-cr: a\rx-inj-cr: 1\r\n", std::nullopt},
      {"bare CR before the line end", "x-cr-end: a\r\r\n", std::nullopt},
      {"control bytes", "x-ctl: \x01\x7f\r\n", std::nullopt},
      {"name with a trailing space", "x-sp : 1\r\n", std::nullopt},
      {"empty name", ": 1\r\n", std::nullopt},
      {"tab inside a value", "x-tab: a\tb\r\n", Field{"x-tab", "a\tb"}},
      {"obs-text", "x-obs: caf\xe9 \x80\xff\r\n", Field{"x-obs", "caf\xe9 \x80\xff"}},
      {"line end without CR", "x-lf: 1\n", Field{"x-lf", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHeadParser parser({.max_bytes = 1000, .max_fields = 10});
    parser.feed("HTTP/1.1 200 OK\r\n");
    parser.feed(c.line);
    // A good field after the doubtful one shows that dropping a line neither ends the head nor
    // takes the next line with it.
    parser.feed("x-after: 2\r\n");
    ASSERT_TRUE(parser.feed("\r\n"));
    std::vector<Field> expected;
    if (c.kept) expected.push_back(*c.kept);
    expected.push_back({"x-after", "2"});
    EXPECT_EQ(fields(parser.headers()), expected);
    EXPECT_EQ(parser.dropped_fields(), c.kept ? 0U : 1U);
    if (!c.kept) {
      // The dropped name is reported as received, up to the first colon: "x-sp " with its space,
      // or an empty string for ": 1".
      EXPECT_EQ(parser.first_dropped_name(), c.line.substr(0, c.line.find(':')));
    }
  }
}

}  // namespace
}  // namespace keelgard::http
