#include "http/client/response_head.hpp"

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
  EXPECT_THAT(fields(parser.headers()), ::testing::ElementsAre(Field{"content-type", "application/json"},
                                                               Field{"x-ratelimit-limit", "10"}, Field{"x-empty", ""}));
}

TEST(ResponseHeadParser, DropsInterimHeadsAndTheirFields) {
  ResponseHeadParser parser;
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
}

}  // namespace
}  // namespace keelgard::http
