#include "http/client/request_headers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/header_list.hpp"

namespace keelgard::http {
namespace {

using ::testing::ElementsAre;
using keelgard::testing::header_list;

TEST(CurlHeaderLines, KeepsTheCallersHeadersInOrderAndSuppressesCurlDefaults) {
  auto lines = curl_header_lines(header_list({{"Authorization", "Bearer k"}, {"x-empty", ""}, {"x-tab", "a\tb"}}));
  ASSERT_TRUE(lines);
  // An empty value needs curl's "name;" form: "name:" would remove the header.
  EXPECT_THAT(*lines, ElementsAre("authorization: Bearer k", "x-empty;", "x-tab: a\tb", "accept:", "expect:",
                                  "content-type:"));
}

TEST(CurlHeaderLines, ACallersOwnDefaultHeaderIsSentInsteadOfSuppressed) {
  auto lines = curl_header_lines(header_list({{"content-type", "application/json"}, {"accept", "text/event-stream"}}));
  ASSERT_TRUE(lines);
  EXPECT_THAT(*lines, ElementsAre("content-type: application/json", "accept: text/event-stream", "expect:"));
}

TEST(CurlHeaderLines, RefusesWhatWouldBreakTheRequest) {
  struct Case {
    std::string name;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"x-a", "one\r\nx-injected: 1"}, {"x-a", "one\ntwo"},       {"x-a", "one\rtwo"},
      {"x-a", std::string("a\0b", 3)}, {"x-a", "bell\x07"},       {"x-a", "del\x7f"},
      {"bad name", "v"},               {"bad:name", "v"},          {"", "v"},
      {"content-length", "1"},         {"transfer-encoding", "x"}, {"connection", "close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " = " + c.value);
    Headers headers;
    headers.add(c.name, c.value);
    auto lines = curl_header_lines(headers);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().kind, ClientErrorKind::builder);
    ASSERT_EQ(lines.error().causes.size(), 1u);
    EXPECT_NE(lines.error().causes[0].find(headers.begin()->name), std::string::npos) << "the cause names the header";
  }
}

TEST(CurlHeaderLines, AcceptsBytesAboveAscii) {
  auto lines = curl_header_lines(header_list({{"x-name", "caf\xc3\xa9"}}));
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->front(), "x-name: caf\xc3\xa9");
}

}  // namespace
}  // namespace keelgard::http
