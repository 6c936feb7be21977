/*
 * Runs refused_request_header over a table of header sets and checks both what it lets through and
 * what it refuses. A set that may be sent yields no value; a refused one yields a builder error
 * whose only cause names the offending header.
 */
#include "http/request_header_check.hpp"

#include <gtest/gtest.h>

#include "support/header_list.hpp"

namespace keelgard::http {
namespace {

using keelgard::testing::header_list;

TEST(RequestHeaderCheck, NamesTheFirstHeaderThatCannotBeSent) {
  struct Case {
    std::string name;
    Headers headers;
    std::optional<std::string> cause;
  };
  // The NUL case gives its length of 3, since a view made from the bare literal would end after
  // "a".
  const std::vector<Case> cases = {
      {"ordinary fields", header_list({{"authorization", "Bearer k"}, {"x-empty", ""}, {"x-tab", "a\tb"}}), std::nullopt},
      {"CR LF in a value", header_list({{"x-ok", "1"}, {"x-a", "1\r\nx-injected: 1"}}), "invalid header value: x-a"},
      {"NUL in a value", header_list({{"x-a", std::string_view("a\0b", 3)}}), "invalid header value: x-a"},
      {"a blank in a name", header_list({{"bad name", "v"}}), "invalid header name: bad name"},
      {"Content-Length", header_list({{"content-length", "5"}}), "header is set by the client itself: content-length"},
      {"Transfer-Encoding", header_list({{"transfer-encoding", "chunked"}}),
       "header is set by the client itself: transfer-encoding"},
      {"Connection", header_list({{"connection", "close"}}), "header is set by the client itself: connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = refused_request_header(c.headers);
    // Stopping here on a mismatch keeps *c.cause below from being read when the case has none.
    ASSERT_EQ(refused.has_value(), c.cause.has_value());
    if (refused) {
      EXPECT_EQ(refused->kind, ClientErrorKind::builder);
      EXPECT_EQ(refused->causes, std::vector<std::string>{*c.cause});
    }
  }
}

}  // namespace
}  // namespace keelgard::http
