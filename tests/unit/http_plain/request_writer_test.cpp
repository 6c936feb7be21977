/*
 * Checks the exact bytes of an HTTP/1.1 request head and the decisions taken before it is written.
 * request_head turns a method, a parsed URL, a header list and a framing into text. post_request
 * and forwarded_request start from a URL string and a PlainUrlCache instead, and return either a
 * request holding its head or a builder error. The body framing comes from the writer and not from
 * the caller's headers.
 */
#include "http/plain/request_writer.hpp"

#include <gtest/gtest.h>

#include "support/header_list.hpp"

namespace keelgard::http::plain {
namespace {

using keelgard::testing::header_list;

// value() throws when the URL does not parse, so this is only for URLs known to be good.
PlainUrl where(std::string_view url) { return parse_plain_url(url).value(); }

TEST(RequestWriter, WritesTheHeadOnceWithHostTheCallersFieldsAndTheFraming) {
  struct Case {
    std::string name;
    std::string method;
    Headers headers;
    BodyFraming framing;
    std::uint64_t length;
    std::string head;
  };
  // Host comes first in each head. A Host from the caller replaces the one taken from the URL and
  // moves to the front, even from the end of the list. Other fields keep their order and their
  // duplicates, as the two x-a lines show, and an empty value leaves nothing after the colon.
  // Length framing writes even a zero.
  const std::vector<Case> cases = {
      {"post with a length",
       "POST",
       header_list({{"content-type", "application/json"}, {"authorization", "Bearer k"}, {"x-empty", ""}}),
       BodyFraming::length,
       13,
       "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:8080\r\ncontent-type: application/json\r\n"
       "authorization: Bearer k\r\nx-empty:\r\nContent-Length: 13\r\n\r\n"},
      {"chunked upload", "PUT", {}, BodyFraming::chunked, 0,
       "PUT /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"no body", "GET", header_list({{"x-a", "1"}, {"x-a", "2"}}), BodyFraming::none, 0,
       "GET /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nx-a: 1\r\nx-a: 2\r\n\r\n"},
      {"the caller's own Host", "POST", header_list({{"x-b", "1"}, {"host", "models.lan"}}), BodyFraming::length, 0,
       "POST /v1/chat/completions HTTP/1.1\r\nHost: models.lan\r\nx-b: 1\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_head(c.method, where("http://127.0.0.1:8080/v1/chat/completions"), c.headers, c.framing,
                           c.length),
              c.head);
  }
}

TEST(RequestWriter, APostCarriesItsBodyWholeWithItsLength) {
  PlainUrlCache urls;
  auto request =
      post_request(urls, "http://localhost/v1/x", header_list({{"accept", "text/event-stream"}}), "{\"a\":1}");
  ASSERT_TRUE(request) << request.error().diagnostic();
  EXPECT_EQ(request->head, "POST /v1/x HTTP/1.1\r\nHost: localhost\r\naccept: text/event-stream\r\nContent-Length: 7\r\n\r\n");
  EXPECT_EQ(request->body, "{\"a\":1}");
  EXPECT_FALSE(request->upload);
  // The pool key spells out the default port that the Host line leaves out.
  EXPECT_EQ(request->where->pool_key, "localhost:80");
}

TEST(RequestWriter, AForwardedRequestKeepsItsMethodAndFramesItsBodyAsItsMeaningWants) {
  struct Case {
    std::string method;
    std::string framing_line;  // empty: none
  };
  // POST, PATCH and PUT announce an empty body with a zero length, while GET, DELETE, OPTIONS and
  // HEAD get no framing line.
  for (const auto& c : std::vector<Case>{{"GET", ""},
                                         {"DELETE", ""},
                                         {"OPTIONS", ""},
                                         {"HEAD", ""},
                                         {"POST", "Content-Length: 0\r\n"},
                                         {"PATCH", "Content-Length: 0\r\n"},
                                         {"PUT", "Content-Length: 0\r\n"}}) {
    SCOPED_TRACE(c.method);
    PlainUrlCache urls;
    auto request = forwarded_request(urls, {c.method, "http://h:81/v1/files", {}, nullptr});
    ASSERT_TRUE(request) << request.error().diagnostic();
    EXPECT_EQ(request->head, c.method + " /v1/files HTTP/1.1\r\nHost: h:81\r\n" + c.framing_line + "\r\n");
    // An answer to HEAD may state a length yet carries no body, so whoever reads it has to know
    // not to wait for one.
    EXPECT_EQ(request->answer_without_body, c.method == "HEAD");
  }
}

TEST(RequestWriter, RefusesRequestsThatCannotBeWrittenSafely) {
  struct Case {
    std::string name;
    std::string method;
    std::string url;
    Headers headers;
  };
  // A CR LF in a value or a method would begin a header line of its own, and a transfer-encoding
  // from the caller could contradict the framing the writer adds.
  const std::vector<Case> cases = {
      {"CR LF in a value", "POST", "http://h/", header_list({{"x-a", "1\r\nx-injected: 1"}})},
      {"a framing header", "POST", "http://h/", header_list({{"transfer-encoding", "chunked"}})},
      {"a method that is no token", "GET /x HTTP/1.1\r\nx:", "http://h/", {}},
      {"not http", "POST", "https://h/", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlainUrlCache urls;
    const auto request = forwarded_request(urls, {c.method, c.url, c.headers, nullptr});
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().kind, ClientErrorKind::builder);
    EXPECT_FALSE(request.error().causes.empty());
  }
}

TEST(RequestWriter, ChunkSizeLinesAreHexadecimal) {
  // 26 is 1 * 16 + 10, hence 1a, and 16 * 1024 is 4 * 16^3, hence 4000.
  EXPECT_EQ(chunk_size_line(1), "1\r\n");
  EXPECT_EQ(chunk_size_line(26), "1a\r\n");
  EXPECT_EQ(chunk_size_line(16 * 1024), "4000\r\n");
}

}  // namespace
}  // namespace keelgard::http::plain
