// "retry-after" and "retry-after-ms" of a refusing upstream reach the client on
// both answer kinds: SDKs wait that long before they try again.

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

class RetryAfterTest : public ChatServiceTest {};

TEST_P(RetryAfterTest, RefusalsCarryTheUpstreamsRetryAfter) {
  struct Case {
    unsigned status;
    bool stream;
  };
  const std::string refusal = R"({"error":{"message":"slow down"}})";
  remote_.respond_with([&](const RecordedRequest& request) {
    const unsigned status = request.body.find("\"want\":\"503\"") != std::string::npos ? 503 : 429;
    Script script = Script::json(status, refusal);
    script.headers = {{"Retry-After", "7"}, {"retry-after-ms", "6500"}, {"x-ratelimit-remaining-requests", "0"}};
    return script;
  });

  for (const Case c : {Case{429, false}, Case{429, true}, Case{503, false}, Case{503, true}}) {
    const std::string body = R"({"model":"gpt-4o","want":")" + std::to_string(c.status) +
                             R"(","messages":[{"role":"user","content":"please explain"}],"stream":)" +
                             (c.stream ? "true" : "false") + "}";
    const auto response =
        service_->get("/v1/chat/completions", GetParam(), {{"Content-Type", "application/json"}}, "POST", body);
    const std::string label = std::to_string(c.status) + (c.stream ? " streamed" : " whole");
    EXPECT_EQ(response.status, c.status) << label;
    EXPECT_EQ(response.body, refusal) << label;
    EXPECT_EQ(response.header("retry-after"), "7") << label;
    EXPECT_EQ(response.header("retry-after-ms"), "6500") << label;
    EXPECT_EQ(response.header("x-ratelimit-remaining-requests"), "0") << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, RetryAfterTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace keelgard::testing
