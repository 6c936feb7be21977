/*
 * Checks how a URL is split into host, port, authority and request target, which URLs are refused
 * and with what error, and how a bounded cache shares parsed results. The tables go through
 * parse_plain_url, which returns either the parts or an error with a kind, a text and a list of
 * causes, while is_plain_http_url only answers yes or no. Cached results are compared by pointer,
 * which tells a shared entry from an equal one parsed again.
 */
#include "http/plain/plain_url.hpp"

#include <gtest/gtest.h>

namespace keelgard::http::plain {
namespace {

TEST(PlainUrl, TakesAnHttpUrlApartForTheRequest) {
  struct Case {
    std::string url;
    std::string host;
    std::uint16_t port;
    std::string authority;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/v1/chat/completions", "127.0.0.1", 8080, "127.0.0.1:8080", "/v1/chat/completions"},
      {"http://localhost/v1/models?x=1#part", "localhost", 80, "localhost", "/v1/models?x=1"},
      {"HTTP://Models.Lan:80", "Models.Lan", 80, "Models.Lan", "/"},
      {"http://h?q", "h", 80, "h", "/?q"},
      {"http://h:/x", "h", 80, "h", "/x"},
      {"http://[::1]:9000/v1", "::1", 9000, "[::1]:9000", "/v1"},
      {"http://[fe80::1]/", "fe80::1", 80, "[fe80::1]", "/"},
      {"http://h_x/caf\xc3\xa9", "h_x", 80, "h_x", "/caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_plain_url(c.url);
    ASSERT_TRUE(parsed) << parsed.error().diagnostic();
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->authority, c.authority);
    EXPECT_EQ(parsed->target, c.target);
    EXPECT_TRUE(is_plain_http_url(c.url));
  }
}

TEST(PlainUrl, RefusesWhatCurlsParserRefusesInItsWords) {
  struct Case {
    std::string url;
    std::string cause;
  };
  // Port 99999 is above 65535 and abc is no number, yet both give the same cause, just as an
  // unclosed bracket and stray text after a closed one do.
  const std::vector<Case> cases = {
      {"not a url at all", "Bad scheme"},
      {"ftp://127.0.0.1/file", "Unsupported URL scheme"},
      {"http://127.0.0.1:1/x\r\nx-injected: 1", "Bad path"},
      {"http://h/a b", "Bad path"},
      {"http://h/x\x7f", "Bad path"},
      {"http://a b/", "Bad hostname"},
      {"http://[::1/", "Bad IPv6 address"},
      {"http://[::1]x/", "Bad IPv6 address"},
      {"http://127.0.0.1:99999/", "Port number was not a decimal number between 0 and 65535"},
      {"http://h:abc/", "Port number was not a decimal number between 0 and 65535"},
      {"http:///x", "No host part in the URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_plain_url(c.url);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ClientErrorKind::builder);
    EXPECT_EQ(parsed.error().text, "builder error for url (" + c.url + ")");
    EXPECT_EQ(parsed.error().causes, std::vector<std::string>{c.cause});
  }
}

TEST(PlainUrl, OnlyHttpWithoutCredentialsIsPlain) {
  struct Case {
    std::string url;
    bool plain;
  };
  // An @ counts as credentials only in front of the path: user:secret@h is not plain, but a@b
  // inside the query is.
  for (const auto& c : std::vector<Case>{{"http://127.0.0.1:8080/v1", true},
                                         {"Http://h/v1", true},
                                         {"https://api.example.com/v1", false},
                                         {"http://user:secret@h/v1", false},
                                         {"http://h/v1?mail=a@b", true},
                                         {"ftp://h/", false},
                                         {"http:h", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_plain_http_url(c.url), c.plain);
  }
  const auto credentials = parse_plain_url("http://user:secret@h/v1");
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().text, "builder error for url (http://h/v1)") << "no credentials in error texts";
}

TEST(PlainUrlCache, ParsesEachUrlOnceAndForgetsTheOldestBeyondItsCapacity) {
  PlainUrlCache urls;
  const auto first = urls.parse("http://127.0.0.1:8080/v1/chat/completions");
  ASSERT_TRUE(first);
  EXPECT_EQ(urls.parse("http://127.0.0.1:8080/v1/chat/completions")->get(), first->get()) << "parsed once";
  EXPECT_NE(urls.parse("http://127.0.0.1:8080/v1/models")->get(), first->get());
  EXPECT_FALSE(urls.parse("http://a b/"));
  // These kCapacity new and distinct URLs (h0, h1 and so on) are enough to fill the cache, which
  // leaves no room for the first entry.
  for (std::size_t i = 0; i < PlainUrlCache::kCapacity; ++i) ASSERT_TRUE(urls.parse("http://h" + std::to_string(i) + "/"));
  const auto again = urls.parse("http://127.0.0.1:8080/v1/chat/completions");
  ASSERT_TRUE(again);
  EXPECT_NE(again->get(), first->get()) << "forgotten, then parsed afresh";
  EXPECT_EQ((*again)->target, "/v1/chat/completions");
}

}  // namespace
}  // namespace keelgard::http::plain
