// "/v1/chat/completions" without streaming, end to end: the real service on
// 127.0.0.1 between a test client and fake local and remote model servers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

// Sends chat requests through the running service and checks, between the tests, the client's
// answer, what the fake local or remote server received, and the resulting stats and log. A test
// scripts the fakes first, restarts the service if it needs another config, then sends in the
// protocol version given by GetParam(), so every test runs over both HTTP/1.1 and HTTP/2. The
// model name, the user text and the bypass header decide which fake gets the request. Stats are
// matched as substrings of the serialized JSON, so the checks depend on the order of its keys as
// well as on the values.
std::string brief_chat_body(const std::string& model, const std::string& user_text, const std::string& extra = "") {
  return R"({"model":")" + model + R"(","messages":[{"role":"system","content":"be brief"},)" +
         R"({"role":"user","content":")" + user_text + R"("}])" + extra + "}";
}

// The token counts here are what the stats checks add up: one counted answer gives 12 in and 34
// out, two give 24 and 68. Changing them means changing those expected strings too.
const std::string kCompletion =
    R"({"id":"c1","object":"chat.completion","choices":[],"usage":{"prompt_tokens":12,"completion_tokens":34}})";

class ChatCompletionsTest : public ChatServiceTest {
 protected:
  // Always adds the JSON content type, so callers pass only their extra headers. A test that needs
  // another content type has to call service_->get itself, or it would send two.
  FetchResponse post(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return service_->get("/v1/chat/completions", GetParam(), std::move(headers), "POST", body);
  }
};

TEST_P(ChatCompletionsTest, BodyRefusalsAreAnsweredBeforeAnythingIsCounted) {
  struct Case {
    std::string content_type;
    std::string body;
    long status;
    std::string starts_with;
  };
  // Each row reaches a different refusal: a good body under the wrong type, JSON cut off midway,
  // valid JSON without messages, and 2097153 bytes, one over 2 MiB. The last body is all spaces
  // and so not valid JSON either; getting 413 rather than 400 shows that the length limit is
  // applied before parsing.
  const std::vector<Case> cases = {
      {"text/plain", brief_chat_body("m", "hi"), 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", R"({"model":)", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"model":"m"})", 422, "Failed to deserialize the JSON body into the target type: "},
      {"application/json", std::string(2 * 1024 * 1024 + 1, ' '), 413,
       "Failed to buffer the request body: length limit exceeded"},
  };
  for (const auto& c : cases) {
    const auto response =
        service_->get("/v1/chat/completions", GetParam(), {{"Content-Type", c.content_type}}, "POST", c.body);
    EXPECT_EQ(response.status, c.status) << c.starts_with;
    EXPECT_TRUE(response.body.starts_with(c.starts_with)) << response.body;
  }
  // Read once after all the cases, so a single zero covers the four of them. The connection counts
  // are unsigned, so their sum is zero only if neither fake was contacted.
  EXPECT_NE(stats().find(R"("requests_processed":0)"), std::string::npos);
  EXPECT_EQ(remote_.connections_accepted() + local_.connections_accepted(), 0U);
}

TEST_P(ChatCompletionsTest, RemoteAnswerIsPassedOnWithRateLimitsAndCounted) {
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::json(200, kCompletion);
    // One header for each outcome: a rate limit that is passed on, a request id that reaches the
    // client under another name, a rate limit dropped for its non-ASCII value, and a cookie that
    // must not get through.
    script.headers = {{"X-RateLimit-Remaining-Requests", "99"},
                      {"x-request-id", "req-7"},
                      {"x-ratelimit-bad", "caf\xC3\xA9"},
                      {"set-cookie", "a=b"}};
    return script;
  });
  // The seed is 2^64 + 1, too large for an unsigned 64-bit integer. Comparing the body the remote
  // side received with this one shows that the number is not rounded or rewritten on the way.
  const std::string body = brief_chat_body("gpt-4o", "please explain this function", R"(,"seed":18446744073709551617)");
  const auto response = post(body, {{"Authorization", "Bearer client-key"}, {"X-Other", "dropped"}});

  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body, kCompletion);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.header("x-ratelimit-remaining-requests"), "99");
  EXPECT_EQ(response.header("x-keelgard-request-id"), "req-7");
  EXPECT_FALSE(response.has_header("x-ratelimit-bad"));
  EXPECT_FALSE(response.has_header("set-cookie"));

  const auto sent = remote_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/v1/chat/completions");
  EXPECT_EQ(sent->body, body);
  // Compares the full set of names, not just the absence of X-Other, so any further header that
  // starts being forwarded fails here.
  std::vector<std::string> names;
  for (const auto& h : sent->headers) names.push_back(h.name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("host", "content-type", "content-length", "authorization"));
  EXPECT_EQ(sent->headers.find("authorization"), "Bearer client-key");

  const auto document = stats();
  EXPECT_NE(document.find(R"("requests":1,"stream_input_tokens":0,"stream_mid_errors":0)"), std::string::npos)
      << document;
  EXPECT_NE(document.find(R"("gpt-4o":{"input_tokens":12,"output_tokens":34,"rate_limits":)"
                          R"({"x-ratelimit-remaining-requests":"99"},"requests":1)"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find(R"("requests_processed":1)"), std::string::npos);
  // Waits for the completion line instead of counting it straight away, so the test does not rely
  // on it being logged before the client has its answer.
  EXPECT_TRUE(log_.wait_for("Non-stream complete (model=gpt-4o elapsed="));
  EXPECT_EQ(log_.count("Chat completion request: model=gpt-4o, messages=2, stream=false, bypass=false"), 1U);
}

TEST_P(ChatCompletionsTest, ConfiguredUpstreamKeyAndUserAgentReplaceTheClientsOwn) {
  remote_.respond_with(Script::json(429, R"({"error":{"message":"slow down"}})"));
  const auto response =
      post(brief_chat_body("keyed-model", "please explain"), {{"Authorization", "Bearer client-key"}});
  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(response.body, R"({"error":{"message":"slow down"}})");
  const auto sent = remote_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/keyed/chat/completions");
  EXPECT_EQ(sent->headers.find("authorization"), "Bearer sk-upstream");
  EXPECT_EQ(sent->headers.find("user-agent"), "keelgard-test/1");
  // A 429 still counts as one request for the model, but its body carries no usage, so both token
  // totals stay at zero.
  EXPECT_NE(stats().find(R"("keyed-model":{"input_tokens":0,"output_tokens":0,"rate_limits":{},"requests":1)"),
            std::string::npos);
}

TEST_P(ChatCompletionsTest, ExplicitLocalRequestGetsTheLocalAnswerWhateverItIs) {
  // The 400 reports an exceeded context length, which makes a fast-routed request fall back to
  // remote. Here the client named the local model itself, so even that answer goes back to it
  // unchanged in status.
  for (const unsigned status : {200U, 500U, 400U}) {
    local_.respond_with(Script::json(status, status == 400 ? R"({"error":"context length exceeded"})" : kCompletion));
    const auto response = post(brief_chat_body(kLocalModel, "please explain"), {{"Authorization", "Bearer secret"}});
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.header("content-type"), "application/json");
  }
  const auto sent = local_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->headers.contains("authorization"));
  EXPECT_FALSE(sent->headers.contains("user-agent"));
  EXPECT_EQ(remote_.connections_accepted(), 0U);
  const auto document = stats();
  // All three answers count as requests, but only the 200 and the 500 carry usage: 2 * 12 = 24
  // tokens in and 2 * 34 = 68 out.
  EXPECT_NE(document.find(R"("llm":{"input_tokens":24,"output_tokens":68,"requests":3)"), std::string::npos)
      << document;
}

TEST_P(ChatCompletionsTest, ExplicitLocalFailureIsNotFallenBackFrom) {
  local_.respond_with(Script::json(200, kCompletion));
  auto config = configure();
  // Nothing listens on this port, so the call fails while connecting, which the log line reports
  // as connect=true timeout=false.
  config.llm.endpoint = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/chat/completions";
  restart(config);
  const auto response = post(brief_chat_body(kLocalModel, "ls -la"));
  EXPECT_EQ(response.status, 502);
  EXPECT_TRUE(response.body.starts_with(R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: )"
                                        R"(Failed to call local LLM: )"))
      << response.body;
  EXPECT_TRUE(log_.wait_for("Local LLM failed (model=local-small elapsed="));
  EXPECT_EQ(log_.count("connect=true timeout=false"), 1U);
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

TEST_P(ChatCompletionsTest, FastRoutedRequestGoesLocalWithTheLocalModelName) {
  local_.respond_with(Script::json(200, kCompletion));
  const auto response = post(brief_chat_body("gpt-4o", "ls -la in the repo", R"(,"temperature":0.1)"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kCompletion);
  const auto sent = local_.wait_for_request();
  ASSERT_TRUE(sent);
  // Only the model name differs from what the client sent; the messages and the extra temperature
  // field must arrive as they were.
  EXPECT_EQ(sent->body, brief_chat_body(kLocalModel, "ls -la in the repo", R"(,"temperature":0.1)"));
  EXPECT_EQ(remote_.connections_accepted(), 0U);
  EXPECT_EQ(log_.count("Fast routing (non-stream): intent=SHELL conf=0.80 \u2192 local LLM, messages 2/2"), 1U);
}

TEST_P(ChatCompletionsTest, FastRoutedRequestFallsBackToRemoteWhenLocalCannotServeIt) {
  // The local model says the conversation is too long: the client never sees
  // that, it gets the remote answer, and the local attempt is not counted.
  local_.respond_with(Script::json(400, R"({"error":{"message":"maximum context length exceeded"}})"));
  remote_.respond_with(Script::json(200, kCompletion));
  // The client asks for a remote model, so it is the user text alone that sends this request to
  // the local side first.
  const std::string body = brief_chat_body("gpt-4o", "who are you?");
  const auto response = post(body);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kCompletion);
  const auto sent = remote_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, body) << "the remote side gets the client's own model and messages";
  EXPECT_EQ(log_.count("Fast routing (non-stream): local LLM unavailable (Upstream error: Local LLM context length "
                       "exceeded (400 Bad Request)), falling back to remote"),
            1U);
  const auto document = stats();
  EXPECT_NE(document.find(R"("llm":{"input_tokens":0,"output_tokens":0,"requests":0)"), std::string::npos);
  EXPECT_NE(document.find(R"("requests":1,"stream_input_tokens":0,"stream_mid_errors":0)"), std::string::npos);
}

TEST_P(ChatCompletionsTest, BypassSkipsLocalRoutingAndIsCountedAsBypass) {
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::json(200, kCompletion);
    script.headers = {{"x-request-id", "req-9"}};
    return script;
  });
  // Both the model name and the text would otherwise lead to the local side, so only the header
  // can explain a remote call. The upper-case value shows that its case does not matter.
  const auto response = post(brief_chat_body(kLocalModel, "ls -la"), {{"X-Keelgard-Bypass", "TRUE"}});
  EXPECT_EQ(response.status, 200);
  // An ordinary remote answer carries the upstream request id under this name; a bypassed one does
  // not.
  EXPECT_FALSE(response.has_header("x-keelgard-request-id"));
  EXPECT_EQ(local_.connections_accepted(), 0U);
  const auto document = stats();
  // The request moves from requests to bypass_requests, while its tokens still go into the remote
  // totals.
  EXPECT_NE(document.find(R"("remote":{"bypass_requests":1,"input_tokens":12,"output_tokens":34,"requests":0)"),
            std::string::npos)
      << document;
}

TEST_P(ChatCompletionsTest, UnreachableUpstreamIs502WithTheFailure) {
  auto config = configure();
  config.server.upstream_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  restart(config);
  const auto response = post(brief_chat_body("gpt-4o", "please explain"));
  EXPECT_EQ(response.status, 502);
  EXPECT_TRUE(response.body.starts_with(
      R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call upstream: )"))
      << response.body;
  EXPECT_TRUE(log_.wait_for("Non-stream connect failed (model=gpt-4o elapsed="));
  EXPECT_EQ(log_.count("connect=true timeout=false): "), 1U);
  // A failed upstream call counts as processed, unlike a refused body, which leaves this at 0.
  EXPECT_NE(stats().find(R"("requests_processed":1)"), std::string::npos);
}

TEST_P(ChatCompletionsTest, ClientThatLeavesCancelsTheUpstreamCall) {
  remote_.respond_with(Script::silent());
  FetchRequest request{.method = "POST",
                       .url = service_->url("/v1/chat/completions"),
                       .headers = {{"Content-Type", "application/json"}},
                       .body = brief_chat_body("gpt-4o", "please explain"),
                       .timeout_ms = 300};
  request.version = GetParam();
  EXPECT_NE(fetch(request).error, "");
  ASSERT_TRUE(remote_.wait_for_request());
  // Has to come before the log checks: until the upstream connection has closed, the service may
  // not have noticed that the client left, and an empty log would prove nothing.
  EXPECT_TRUE(remote_.wait_for_connection_closed(0));
  EXPECT_EQ(log_.count("Non-stream"), 0U);
  EXPECT_EQ(log_.count("failed"), 0U) << "a client that leaves is no failure of ours";
}

// A client that leaves while we wait on the local model is not a local
// failure: nothing falls back to the remote side, nothing is logged or counted.
TEST_P(ChatCompletionsTest, ClientThatLeavesDuringALocalAttemptGetsNoFallback) {
  for (const bool stream : {false, true}) {
    local_.respond_with(Script::silent());
    FetchRequest request{.method = "POST",
                         .url = service_->url("/v1/chat/completions"),
                         .headers = {{"Content-Type", "application/json"}},
                         .body = brief_chat_body("gpt-4o", "ls -la in the repo", stream ? R"(,"stream":true)" : ""),
                         .timeout_ms = 300};
    request.version = GetParam();
    EXPECT_NE(fetch(request).error, "");
    // The fake keeps its requests across both rounds, so the streamed one is at index 1. The
    // connection is taken as the latest accepted for the same reason.
    ASSERT_TRUE(local_.wait_for_request(stream ? 1 : 0));
    EXPECT_TRUE(local_.wait_for_connection_closed(local_.connections_accepted() - 1));
  }
  EXPECT_EQ(remote_.connections_accepted(), 0U);
  EXPECT_EQ(log_.count("falling back"), 0U);
  EXPECT_EQ(log_.count("Local LLM"), 0U);
  EXPECT_EQ(log_.count("failed"), 0U) << "a client that leaves is no failure of ours";
  EXPECT_NE(stats().find(R"("llm":{"input_tokens":0,"output_tokens":0,"requests":0)"), std::string::npos);
}

// Test names must be unique within the suite, and this naming gives Http2 to every value except
// http1, so a third protocol would need a name of its own.
INSTANTIATE_TEST_SUITE_P(Protocols, ChatCompletionsTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace keelgard::testing
