// What every request meets before any route sees it, over HTTP/1.1 and
// HTTP/2: its target in one normal form (no spelling of a path leaves /v1 on
// its way to an upstream that holds the operator's key), one head limit for
// every route, and the routes that do no upstream work answered even when
// the requests in flight are at their limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "service_fixture.hpp"
#include "support/h2_frames.hpp"

namespace keelgard::testing {
namespace {

using namespace std::chrono_literals;
const HeaderFields kJson = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-client"}};

class RequestBoundsTest : public ChatServiceTest {
 protected:
  // The status a POST with these extra header fields gets. Over HTTP/2 the
  // frames are written by hand: client libraries refuse to send a header
  // block past 64 KiB themselves.
  std::string status_of(const std::string& route, const HeaderFields& fields) {
    if (GetParam() == HttpVersion::http1) return std::to_string(send(route, fields).status);
    auto all = h2::request_fields("POST", route);
    for (auto [name, value] : fields) {  // HTTP/2 names are lower case
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      all.emplace_back(std::move(name), std::move(value));
    }
    h2::RawConnection client(service_->port());
    client.send(std::string(h2::kPreface) + h2::settings({}) + h2::headers(1, all, false) +
                h2::data(1, R"({"model":"gpt-op","input":"x"})", true));
    const auto answer = client.wait_for(
        [](const h2::Frame& f) { return f.stream == 1 && (f.type == h2::kHeaders || f.type == h2::kRstStream); },
        std::chrono::seconds(5));
    if (!answer) return "no answer";
    if (answer->type == h2::kRstStream) return "reset";
    return h2::first_answer_status(*answer);
  }


  FetchResponse send(const std::string& target, HeaderFields headers = kJson, std::string method = "POST",
                     std::string body = R"({"model":"gpt-op","input":"x"})") {
    return service_->get(target, GetParam(), std::move(headers), method, std::move(body));
  }
};

// The escapes of a request target, as an attacker's client writes them: none
// reaches an upstream, whatever route it would have taken.
TEST_P(RequestBoundsTest, TargetsThatLeaveV1AreRefusedAndNeverForwarded) {
  const std::vector<std::string> escapes = {
      "/v1/../../internal/admin?x=1", "/v1/../internal/admin", "/v1/%2e%2e/%2e%2e/internal",
      "/v1/%2E%2E/internal",          "/v1/..%2finternal",     "/v1/a%2Fb/../../..",
      "/v1/x%5c..%5c..%5cinternal",   "/v1\\..\\internal",     "/v1/embeddings%00",
      "/v1/chat/completions/../../..",
  };
  for (const auto& target : escapes) {
    SCOPED_TRACE(target);
    const auto response = send(target);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.status, 400) << response.body;
    EXPECT_NE(response.body.find("Invalid request target"), std::string::npos) << response.body;
  }
  EXPECT_EQ(remote_.requests().size(), 0U) << "a refused target reached the upstream";
  EXPECT_EQ(local_.requests().size(), 0U);
}

// Spellings that stay under /v1 are served, and the upstream receives the
// normal form, always under its base URL.
TEST_P(RequestBoundsTest, TargetsAreRoutedAndForwardedInTheirNormalForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v1/./embeddings?q=1", "/v1/embeddings?q=1"},
      {"/v1/a/../embeddings", "/v1/embeddings"},
      {"/v1//embeddings", "/v1/embeddings"},
      {"/v1/%65mbeddings", "/v1/embeddings"},
      {"/v1/files/a%2Fb", ""},  // an encoded slash: refused, see above
  };
  std::size_t forwarded = 0;
  for (const auto& [target, expected] : cases) {
    SCOPED_TRACE(target);
    const auto response = send(target);
    if (expected.empty()) {
      EXPECT_EQ(response.status, 400);
      continue;
    }
    EXPECT_EQ(response.status, 200) << response.body;
    const auto received = remote_.wait_for_request(forwarded++);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->target, expected);
  }
  // A dot segment in front of a route of keelgard's own reaches that route.
  const auto chat = send("/v1/x/../chat/completions", kJson, "POST",
                         R"({"model":"gpt-op","messages":[{"role":"user","content":"hello there friend"}]})");
  EXPECT_EQ(chat.status, 200) << chat.body;
  const auto received = remote_.wait_for_request(forwarded);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->target, "/v1/chat/completions");
}

// One head limit, the same on every route: a 70 KB head, or more fields than
// the limit, is refused before routing.
TEST_P(RequestBoundsTest, OversizedHeadsAreRefusedOnEveryRoute) {
  const std::vector<std::string> routes = {"/health", "/stats", "/v1/chat/completions", "/v1/messages",
                                           "/v1/responses", "/v1/embeddings", "/v1/models"};
  // Some 70 KB in fewer fields than the limit. Five fields repeat, so that an
  // HTTP/2 client's header compression sends them in far less than its own
  // 64 KiB limit on what it sends: the server sees the whole size all the same.
  HeaderFields big = kJson;
  for (int i = 0; i < 90; ++i)
    big.emplace_back("X-Big-" + std::to_string(i % 5), std::string(740, static_cast<char>('a' + i % 5)));
  HeaderFields many = kJson;
  for (int i = 0; i < 120; ++i) many.emplace_back("X-Field-" + std::to_string(i), "v");
  for (const auto& route : routes) {
    for (const auto* fields : {&big, &many}) {
      SCOPED_TRACE(route + (fields == &big ? " with a 70 KB head" : " with 122 fields"));
      EXPECT_EQ(status_of(route, *fields), "431");
    }
  }
  EXPECT_EQ(remote_.requests().size(), 0U);
  EXPECT_EQ(send("/health", kJson, "GET", "").status, 200) << "a head within the limits is served";
}

class InFlightLimitTest : public RequestBoundsTest {
 protected:
  void SetUp() override {
    auto config = configure();
    config.server.max_requests_in_flight = 1;
    service_ = std::make_unique<RunningService>(config);
  }
};

// A supervisor's probe must not take a busy gateway for a dead one.
TEST_P(InFlightLimitTest, HealthAndStatsAnswerWhileTheRequestsInFlightAreAtTheirLimit) {
  remote_.respond_with(Script::silent());
  std::thread holder([this] {
    FetchRequest request{.method = "POST", .url = service_->url("/v1/chat/completions"), .headers = kJson,
                         .body = R"({"model":"gpt-op","messages":[{"role":"user","content":"explain this"}]})",
                         .timeout_ms = 3000};
    request.version = GetParam();
    (void)fetch(request);  // gives up, which frees its place
  });
  ASSERT_TRUE(remote_.wait_for_request().has_value());
  EXPECT_EQ(service_->get("/health", GetParam()).status, 200);
  EXPECT_EQ(service_->get("/stats", GetParam()).status, 200);
  if (GetParam() == HttpVersion::http1) {
    // (An HTTP/2 client library may retry a refused stream by itself.)
    EXPECT_EQ(send("/v1/chat/completions").status, 503) << "the limit still holds for upstream work";
  }
  holder.join();
}

INSTANTIATE_TEST_SUITE_P(Protocols, RequestBoundsTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge), protocol_name);
INSTANTIATE_TEST_SUITE_P(Protocols, InFlightLimitTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge), protocol_name);

}  // namespace
}  // namespace keelgard::testing
