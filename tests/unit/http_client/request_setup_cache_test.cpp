#include "http/client/request_setup_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::http {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> lines_of(const curl_slist* list) {
  std::vector<std::string> lines;
  for (; list != nullptr; list = list->next) lines.emplace_back(list->data);
  return lines;
}

Headers with_authorization(std::string_view value) {
  Headers headers;
  headers.add("content-type", "application/json");
  headers.add("authorization", value);
  return headers;
}

// A list handed out for one set of headers must never be handed out for
// another: the wrong credential would reach an upstream.
TEST(RequestSetupCache, EachSetOfHeadersGetsItsOwnLinesWhileOthersComeAndGo) {
  RequestSetupCache cache;
  const std::vector<std::string> keys = {"Bearer a", "Bearer b", "Bearer a ", "bearer a"};
  for (int round = 0; round < 2; ++round) {
    for (const auto& key : keys) {
      SCOPED_TRACE(key);
      auto list = cache.header_list(with_authorization(key));
      ASSERT_TRUE(list);
      EXPECT_THAT(lines_of(list->get()),
                  ElementsAre("content-type: application/json", "authorization: " + key, "accept:", "expect:"));
    }
  }
  // More sets than the cache keeps, then the first again.
  for (std::size_t i = 0; i < 2 * RequestSetupCache::kCapacity; ++i) {
    auto list = cache.header_list(with_authorization("Bearer " + std::to_string(i)));
    ASSERT_TRUE(list);
    EXPECT_EQ(lines_of(list->get())[1], "authorization: Bearer " + std::to_string(i));
  }
  auto first = cache.header_list(with_authorization("Bearer a"));
  ASSERT_TRUE(first);
  EXPECT_EQ(lines_of(first->get())[1], "authorization: Bearer a");
}

TEST(RequestSetupCache, ATransferKeepsItsListAfterTheCacheLetsGo) {
  RequestSetupCache cache;
  auto held = cache.header_list(with_authorization("Bearer kept"));
  ASSERT_TRUE(held);
  cache.clear();
  for (std::size_t i = 0; i < 2 * RequestSetupCache::kCapacity; ++i)
    (void)cache.header_list(with_authorization(std::to_string(i)));
  EXPECT_THAT(lines_of(held->get()),
              ElementsAre("content-type: application/json", "authorization: Bearer kept", "accept:", "expect:"));
}

TEST(RequestSetupCache, RefusedHeadersAreRefusedEveryTime) {
  RequestSetupCache cache;
  Headers bad;
  bad.add("x-a", "one\r\nx-injected: 1");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto list = cache.header_list(bad);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind, ClientErrorKind::builder);
  }
}

TEST(RequestSetupCache, OnlyURLsThatPassedAreTakenOnTrust) {
  RequestSetupCache cache;
  struct Case {
    std::string url;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/v1/chat/completions", true},
      {"http://127.0.0.1:8080/v1/chat/completions", true},
      {"http://127.0.0.1:99999/v1/chat/completions", false},
      {"http://127.0.0.1:99999/v1/chat/completions", false},
      {"http://[::1/v1", false},
      {std::string("http://127.0.0.1:8080/v1/chat/completions") + '\0' + "x", false},
      {"https://example.test/v1/messages", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto error = cache.check_url(c.url);
    EXPECT_EQ(!error, c.valid);
    if (error) {
      EXPECT_EQ(error->kind, ClientErrorKind::builder);
      EXPECT_THAT(error->text, ::testing::StartsWith("builder error for url ("));
    }
  }
}

}  // namespace
}  // namespace keelgard::http
