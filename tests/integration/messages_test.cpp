// "/v1/messages" and "/v1/messages/count_tokens" end to end: the real service
// on 127.0.0.1 between a test client and fake local and remote Messages
// servers, streamed and not.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

// Pastes its arguments into the JSON unescaped, so they must already be valid inside a JSON
// string. The extra text goes after the messages array and must start with a comma, as in
// `,"stream":true`. The key order is fixed: equal arguments give equal bytes, and tests compare
// the result with the body an upstream received.
std::string messages_body(const std::string& model, const std::string& user_text, const std::string& extra = "") {
  return R"({"model":")" + model + R"(","max_tokens":64,"system":"be brief","messages":[)" +
         R"({"role":"user","content":")" + user_text + R"("}])" + extra + "}";
}

// A conversation with a tool call and its result before the last user turn.
std::string tool_conversation(const std::string& model, const std::string& extra = "") {
  // Five messages, with the tool call t1 directly followed by its result. The last turn is the
  // shell text that gets the request fast-routed. As above, the extra text must bring its own
  // leading comma.
  return R"({"model":")" + model + R"(","max_tokens":64,"messages":[)"
         R"({"role":"user","content":"what is in the repo"},)"
         R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"bash","input":{"cmd":"ls"}}]},)"
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"README.md"}]},)"
         R"({"role":"assistant","content":"There is a README."},)"
         R"({"role":"user","content":[{"type":"text","text":"ls -la in the repo"}]}])" +
         extra + "}";
}

// Its prompt tokens come in three parts, 10 + 5 + 2 = 17, and 17 is the input count the tests look
// for in /stats, next to 34 output tokens.
const std::string kAnswer =
    R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"hi"}],)"
    R"("usage":{"input_tokens":10,"cache_read_input_tokens":5,"cache_creation_input_tokens":2,"output_tokens":34}})";

// A Messages event stream as upstreams write it, cut awkwardly: an event's
// data line split over two chunks, CR LF line ends, output counts that run up.
const std::vector<std::string> kMessagesEvents = {
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"usage\":"
    "{\"input_tokens\":10,\"cache_read_input_tokens\":5,\"output_tokens\":1}}}\n\n",
    "event: content_block_delta\r\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
    "\"text_delta\",\"text\":\"Hel\"}}\r\n\r\nevent: message_delta\r\ndata: {\"type\":\"message_delta\",\"del",
    "ta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":20}}\r\n\r\n",
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{},\"usage\":{\"output_tokens\":34}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
};

// Keeps repeated names, so a comparison with the full list also fails when a header is sent twice.
std::vector<std::string> header_names(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& h : request.headers) names.push_back(h.name);
  return names;
}

// The parameter is the HTTP version the client speaks to the service. The fake servers, log
// capture, restart and stats come from the chat fixture. Both fake servers keep their recordings
// when a test restarts the service, so later requests have higher indexes.
class MessagesTest : public ChatServiceTest {
 protected:
  // The chat fixture's service, with the local server's Messages endpoint,
  // the remote side as the Messages catch-all, and a Messages upstream with a
  // key of its own for "keyed-model".
  config::Config messages_config() {
    auto config = configure();
    config.llm.messages_endpoint = local_.url("/v1/messages");
    // The catch-all and the keyed upstream are the same fake server, told apart by path: a
    // recorded target under /v1 means the catch-all, one under /keyed the upstream with its own
    // key.
    config.server.messages_upstream_url = remote_.url("/v1");
    config::UpstreamConfig keyed{"anthropic", remote_.url("/keyed"), "sk-upstream", "keelgard-test/1", {"keyed-model"}};
    keyed.protocols = {"messages"};
    config.upstreams.push_back(keyed);
    return config;
  }
  void SetUp() override { service_ = std::make_unique<RunningService>(messages_config()); }

  static std::string unreachable_url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(closed_port()) + path;
  }

  // The headers are taken by value, so the content type is added to a copy and the caller's list
  // stays as it was. The default path carries a query so that tests can see it arrive upstream.
  FetchResponse post(const std::string& body, HeaderFields headers = {},
                     const std::string& path = "/v1/messages?beta=true") {
    headers.emplace_back("Content-Type", "application/json");
    return service_->get(path, GetParam(), std::move(headers), "POST", body);
  }

  ::testing::AssertionResult stats_contain(const std::string& text) {
    // The document is fetched once, so a failure prints the very text that was searched. There is
    // no waiting here: for a stream, wait for its completion line in the log first.
    const auto document = stats();
    if (document.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" not in " << document;
  }
};

TEST_P(MessagesTest, BodyRefusalsNameTheFieldInTheDialectsShapeAndAreNeverCounted) {
  struct Case {
    std::string content_type;
    std::string body;
    long status;
    // A prefix of the expected body. Cases that stop after "request body: " or a field name leave
    // the rest of the message open; those that end in closing braces fix it completely.
    std::string body_is;
  };
  // The last case is 2 MiB plus one byte, 2097153 blanks. It is no JSON either, so its 413 instead
  // of a 400 shows that the size is judged before the content. The text/plain case has a valid
  // body, so only its content type can be the cause of the 415.
  const std::vector<Case> cases = {
      {"application/json", R"({"model":)", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"request body: )"},
      {"application/json", R"(["model"])", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"request body: expected a JSON object"}})"},
      {"application/json", R"({"messages":[]})", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"model: field required"}})"},
      {"application/json", R"({"model":7,"messages":[]})", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"model: )"},
      {"application/json", R"({"model":"m","messages":{}})", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"messages: )"},
      {"application/json", R"({"model":"m"})", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"messages: field required"}})"},
      {"application/json", R"({"model":"m","messages":[{"role":"user","content":[{"type":"text"}]}]})", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"messages.0.content.0.text: )"},
      {"text/plain", messages_body("m", "hi"), 415,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"Expected request with )"},
      {"application/json", std::string(2 * 1024 * 1024 + 1, ' '), 413,
       R"({"type":"error","error":{"type":"request_too_large","message":"Failed to buffer the request body: )"},
  };
  for (const std::string path : {"/v1/messages", "/v1/messages/count_tokens"}) {
    for (const auto& c : cases) {
      const auto response = service_->get(path, GetParam(), {{"Content-Type", c.content_type}}, "POST", c.body);
      // The cut to 60 characters keeps the oversized body out of a failure message.
      EXPECT_EQ(response.status, c.status) << path << " " << c.body.substr(0, 60);
      EXPECT_EQ(response.header("content-type"), "application/json");
      EXPECT_TRUE(response.body.starts_with(c.body_is)) << response.body;
    }
  }
  // Checked once after all 18 refusals, nine cases on two paths. None may have raised the counter
  // or opened a connection to either side.
  EXPECT_TRUE(stats_contain(R"("requests_processed":0)"));
  EXPECT_EQ(remote_.connections_accepted() + local_.connections_accepted(), 0U);
}

TEST_P(MessagesTest, RemoteAnswerIsPassedOnWithItsHeadersAndCounted) {
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::json(200, kAnswer);
    // Three of these are to pass and three are to be dropped: a rate-limit header whose value is
    // not ASCII, one with another dialect's prefix, and a cookie.
    script.headers = {{"Anthropic-RateLimit-Requests-Remaining", "99"},
                      {"request-id", "req_7"},
                      {"retry-after", "3"},
                      {"anthropic-ratelimit-bad", "caf\xC3\xA9"},
                      {"x-ratelimit-remaining-requests", "5"},
                      {"set-cookie", "a=b"}};
    return script;
  });
  // The seed is 2^64 + 1, one more than the largest unsigned 64-bit value plus one. Reading it
  // into a number and writing it back could change it, so the body comparison below shows that the
  // client's text itself is forwarded.
  const std::string body = messages_body("claude-x", "please explain this function", R"(,"seed":18446744073709551617)");
  const auto response = post(body, {{"x-api-key", "client-key"},
                                    {"anthropic-version", "2023-06-01"},
                                    {"anthropic-beta", "tools-1"},
                                    {"X-Other", "dropped"}});

  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body, kAnswer);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.header("anthropic-ratelimit-requests-remaining"), "99");
  EXPECT_EQ(response.header("request-id"), "req_7");
  EXPECT_EQ(response.header("retry-after"), "3");
  for (const char* dropped : {"anthropic-ratelimit-bad", "x-ratelimit-remaining-requests", "set-cookie"})
    EXPECT_FALSE(response.has_header(dropped)) << dropped;

  const auto sent = remote_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/v1/messages?beta=true");
  EXPECT_EQ(sent->body, body);
  // An exact set, not a minimum: X-Other must be missing, and a header added by the service would
  // fail the test too.
  EXPECT_THAT(header_names(*sent), ::testing::UnorderedElementsAre("host", "content-type", "content-length",
                                                                   "anthropic-version", "anthropic-beta", "x-api-key"));
  EXPECT_EQ(sent->headers.find("x-api-key"), "client-key");
  EXPECT_EQ(sent->headers.find("anthropic-beta"), "tools-1");

  // The input is 10 + 5 + 2 = 17. Under rate_limits stands only the header that was also passed to
  // the client; the one with the bad value is absent here as well.
  EXPECT_TRUE(stats_contain(R"("claude-x":{"input_tokens":17,"output_tokens":34,"rate_limits":)"
                            R"({"anthropic-ratelimit-requests-remaining":"99"},"requests":1)"));
  EXPECT_TRUE(stats_contain(R"("remote":{"bypass_requests":0,"input_tokens":17,"output_tokens":34,"requests":1)"));
  EXPECT_TRUE(stats_contain(R"("requests_processed":1)"));
  EXPECT_TRUE(log_.wait_for("Non-stream complete (model=claude-x elapsed="));
  EXPECT_EQ(log_.count("Messages request: model=claude-x, messages=1, stream=false, bypass=false"), 1U);
  EXPECT_EQ(local_.connections_accepted(), 0U);
}

// Whichever key the client presents, an upstream with a key of its own gets
// only that key; any other gets the client's key headers as they came.
TEST_P(MessagesTest, UpstreamKeyReplacesTheClientsAndOtherwiseTheClientsIsForwarded) {
  struct Case {
    std::string model;
    HeaderFields client;
    std::string target;
    HeaderFields expected;  // key headers and user agent the upstream gets
  };
  // The two keyed cases send different kinds of client key and must end in the same upstream
  // headers. In the last case the client sends no key, and the empty expectation shows that none
  // is made up and no user agent is added.
  const std::vector<Case> cases = {
      {"keyed-model", {{"x-api-key", "client-key"}}, "/keyed/messages?beta=true",
       {{"x-api-key", "sk-upstream"}, {"user-agent", "keelgard-test/1"}}},
      {"keyed-model", {{"Authorization", "Bearer client-token"}}, "/keyed/messages?beta=true",
       {{"x-api-key", "sk-upstream"}, {"user-agent", "keelgard-test/1"}}},
      {"claude-x", {{"Authorization", "Bearer client-token"}}, "/v1/messages?beta=true",
       {{"authorization", "Bearer client-token"}}},
      {"claude-x", {{"x-api-key", "k1"}, {"authorization", "Bearer k2"}}, "/v1/messages?beta=true",
       {{"x-api-key", "k1"}, {"authorization", "Bearer k2"}}},
      {"claude-x", {}, "/v1/messages?beta=true", {}},
  };
  // One error status serves all the cases. It must reach the client unchanged, although the
  // upstream refused the request.
  remote_.respond_with(Script::json(429, R"({"type":"error","error":{"type":"rate_limit_error"}})"));
  std::size_t index = 0;
  for (const auto& c : cases) {
    const auto response = post(messages_body(c.model, "please explain"), c.client);
    EXPECT_EQ(response.status, 429);
    // The index rises by one per case, which works only if each post leads to exactly one upstream
    // request. A retry after the 429 would shift the later cases onto the wrong recording.
    const auto sent = remote_.wait_for_request(index++);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, c.target);
    HeaderFields got;
    // Only the key headers and the user agent are compared, so a client key that slipped through
    // next to the upstream's own would show up as an extra entry.
    for (const auto& h : sent->headers) {
      if (h.name == "x-api-key" || h.name == "authorization" || h.name == "user-agent") got.emplace_back(h.name, h.value);
    }
    EXPECT_EQ(got, c.expected) << c.model;
  }
  EXPECT_TRUE(log_.wait_for("Non-stream complete (model=keyed-model elapsed="));
}

// Chosen for the local model: cut to its budget (the tool pair stays whole),
// sent under its name, without the client's key, on the client's query.
TEST_P(MessagesTest, FastRoutedRequestGoesLocalWithoutTheClientsKey) {
  local_.respond_with(Script::json(200, kAnswer));
  const std::string body = tool_conversation("claude-x", R"(,"temperature":0.1)");
  const auto response =
      post(body, {{"x-api-key", "client-key"}, {"Authorization", "Bearer t"}, {"anthropic-version", "2023-06-01"}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kAnswer);

  const auto sent = local_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/v1/messages?beta=true");
  // Built by the same helper with only the model name changed. The match therefore shows that the
  // temperature, the tool pair and all five messages came through as the client wrote them.
  EXPECT_EQ(sent->body, tool_conversation(kLocalModel, R"(,"temperature":0.1)"));
  // Both kinds of client key are missing, while the version header is still forwarded.
  EXPECT_THAT(header_names(*sent),
              ::testing::UnorderedElementsAre("host", "content-type", "content-length", "anthropic-version"));
  EXPECT_EQ(remote_.connections_accepted(), 0U);
  // The 5/5 says that all the messages were kept: this conversation fits the budget, so nothing is
  // cut here.
  EXPECT_EQ(log_.count("Fast routing (non-stream): intent=SHELL conf=0.80 \u2192 local LLM, messages 5/5"), 1U);
  EXPECT_TRUE(stats_contain(R"("llm":{"input_tokens":17,"output_tokens":34,"requests":1)"));
}

TEST_P(MessagesTest, ExplicitLocalRequestGetsTheLocalAnswerAndNoFallback) {
  // The same kind of error makes a fast-routed request fall back to the remote side. Here the
  // client named the local model, so the error itself is the answer.
  local_.respond_with(Script::json(400, R"({"error":{"message":"context length exceeded"}})"));
  const auto refused = post(messages_body(kLocalModel, "please explain"), {{"x-api-key", "secret"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":{"message":"context length exceeded"}})");
  const auto sent = local_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->headers.contains("x-api-key"));

  // The second half swaps the endpoint for a dead one. The 400 above was the local server's own
  // body passed on; this 502 is written by the service, in the shape of the Messages dialect.
  auto config = messages_config();
  config.llm.messages_endpoint = unreachable_url("/v1/messages");
  restart(config);
  const auto failed = post(messages_body(kLocalModel, "ls -la"));
  EXPECT_EQ(failed.status, 502);
  EXPECT_TRUE(failed.body.starts_with(R"({"type":"error","error":{"type":"api_error","message":"Upstream error: )"
                                      R"(Failed to call local LLM: )"))
      << failed.body;
  // Covers both halves, since remote_ is not replaced by the restart.
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

// Without a local Messages endpoint nothing goes local, not even the local
// model's own name: it is resolved like any other.
TEST_P(MessagesTest, WithoutALocalMessagesEndpointEverythingGoesRemote) {
  auto config = messages_config();
  config.llm.messages_endpoint.reset();
  restart(config);
  remote_.respond_with(Script::json(200, kAnswer));
  // Both names carry text that is fast-routed in the other tests, so only the missing endpoint can
  // be what sends them remote.
  for (const std::string model : {std::string(kLocalModel), std::string("claude-x")}) {
    EXPECT_EQ(post(messages_body(model, "ls -la in the repo")).status, 200);
  }
  EXPECT_EQ(remote_.requests().size(), 2U);
  EXPECT_EQ(local_.connections_accepted(), 0U);
  // The search text is the start that the fast-routing log lines share, so zero rules out attempts
  // as well as successes.
  EXPECT_EQ(log_.count("Fast routing"), 0U);
}

// A fast-routed request the local side cannot serve goes remote as the client
// sent it, streamed and not.
TEST_P(MessagesTest, FastRoutedRequestFallsBackToRemoteWithTheClientsOwnRequest) {
  struct Case {
    std::string name;
    bool local_reachable;
    bool stream;
  };
  // Two causes of failure, each with a whole and a streamed answer. The causes take different
  // ways: an overflow is an answer from the local server, a connect failure gives no answer at
  // all.
  const std::vector<Case> cases = {
      {"context overflow, whole", true, false},
      {"connect failure, whole", false, false},
      {"context overflow, streamed", true, true},
      {"connect failure, streamed", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = messages_config();
    if (!c.local_reachable) config.llm.messages_endpoint = unreachable_url("/v1/messages");
    restart(config);
    // remote_ keeps the requests of earlier rounds, so the number seen so far is the index of the
    // one this round will add.
    const std::size_t remote_before = remote_.requests().size();
    local_.respond_with(Script::json(400, R"({"type":"error","error":{"message":"prompt exceeds the context size"}})"));
    // The responder holds c by reference. That is sound because it refers to an element of cases,
    // which outlives the loop, and the next round sets a new responder before it posts.
    remote_.respond_with([&](const RecordedRequest&) {
      Script script = c.stream ? Script::event_stream(kMessagesEvents) : Script::json(200, kAnswer);
      script.headers.push_back({"anthropic-ratelimit-tokens-remaining", "7"});
      return script;
    });
    const std::string body = tool_conversation("claude-x", c.stream ? R"(,"stream":true)" : "");
    const auto response = post(body, {{"x-api-key", "client-key"}});
    EXPECT_EQ(response.status, 200);
    // Equality with the remote text also shows that nothing of the local error was written to the
    // client before the fallback.
    EXPECT_EQ(response.body, c.stream ? joined(kMessagesEvents) : kAnswer);
    EXPECT_EQ(response.header("anthropic-ratelimit-tokens-remaining"), "7");
    const auto sent = remote_.wait_for_request(remote_before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, "/v1/messages?beta=true");
    EXPECT_EQ(sent->body, body) << "the remote side gets the client's own model and messages";
    EXPECT_EQ(sent->headers.find("x-api-key"), "client-key");
  }
  // The log capture spans all four rounds, so the counts below are totals over them. The two
  // non-stream lines belong to the two whole cases. The wait comes first because a stream's
  // completion may be logged after the client has its last byte.
  EXPECT_TRUE(log_.wait_for("Stream complete (model=claude-x elapsed="));
  EXPECT_EQ(log_.count("Context overflow \u2014 falling back to remote for model=claude-x"), 1U);
  EXPECT_EQ(log_.count("Fallback to remote succeeded: status=200 OK"), 1U);
  EXPECT_EQ(log_.count("Fast routing (non-stream): local LLM unavailable"), 2U);
}

TEST_P(MessagesTest, BypassSkipsLocalRoutingAndIsCountedAsBypass) {
  remote_.respond_with(Script::json(200, kAnswer));
  // This request would go local for two reasons, its model name and its shell text. The header
  // overrides both.
  const auto response = post(messages_body(kLocalModel, "ls -la"), {{"X-Keelgard-Bypass", "true"}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(local_.connections_accepted(), 0U);
  // A bypassed request is counted apart, with requests left at 0, but its tokens go into the same
  // remote totals: 17 in and 34 out.
  EXPECT_TRUE(stats_contain(R"("remote":{"bypass_requests":1,"input_tokens":17,"output_tokens":34,"requests":0)"));
}

TEST_P(MessagesTest, RemoteStreamReachesTheClientByteForByteAndItsUsageIsCounted) {
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::event_stream(kMessagesEvents, std::chrono::milliseconds(20));
    script.headers.push_back({"anthropic-ratelimit-requests-remaining", "99"});
    script.headers.push_back({"request-id", "req_8"});
    return script;
  });
  const std::string body = messages_body("claude-x", "please explain this function", R"(,"stream":true)");
  const auto response = post(body, {{"Authorization", "Bearer client-token"}, {"anthropic-version", "2023-06-01"}});

  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.error, "");
  // The scripted events mix LF and CR LF line ends and split one data line over two chunks.
  // Comparing the joined text shows that the service reads the usage without rewriting what it
  // passes on.
  EXPECT_EQ(response.body, joined(kMessagesEvents));
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  EXPECT_EQ(response.header("anthropic-ratelimit-requests-remaining"), "99");
  EXPECT_EQ(response.header("request-id"), "req_8");
  const auto sent = remote_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, body) << "a Messages stream needs no usage option added";
  EXPECT_EQ(sent->headers.find("authorization"), "Bearer client-token");

  // Must come before the stats are read: the usage is counted when the stream ends, which can be a
  // moment after the client has received everything.
  ASSERT_TRUE(log_.wait_for("Stream complete (model=claude-x elapsed="));
  // The input is 10 + 5 = 15 from message_start. The output counts in the events are running
  // totals, 1, then 20, then 34, so the last one stands; adding them up would give 55. The 20 sits
  // in the data line that is split over two chunks.
  EXPECT_TRUE(stats_contain(R"("stream_input_tokens":15,"stream_mid_errors":0,"stream_output_tokens":34,)"
                            R"("stream_requests":1)"));
  EXPECT_TRUE(stats_contain(R"("claude-x":{"input_tokens":15,"output_tokens":34,"rate_limits":)"
                            R"({"anthropic-ratelimit-requests-remaining":"99"},"requests":0,"stream_requests":1)"));
}

TEST_P(MessagesTest, FastRoutedStreamGoesLocalAndIsCountedLocally) {
  local_.respond_with(Script::event_stream(kMessagesEvents));
  const auto response = post(messages_body("claude-x", "ls -la in the repo", R"(,"stream":true)"),
                             {{"x-api-key", "client-key"}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, joined(kMessagesEvents));
  const auto sent = local_.wait_for_request();
  ASSERT_TRUE(sent);
  // Only the model name differs from what the client sent; the stream flag stays, and no usage
  // option is added here either.
  EXPECT_EQ(sent->body, messages_body(kLocalModel, "ls -la in the repo", R"(,"stream":true)"));
  EXPECT_FALSE(sent->headers.contains("x-api-key"));
  ASSERT_TRUE(log_.wait_for("Stream complete (model=local-small elapsed="));
  EXPECT_TRUE(stats_contain(R"("stream_input_tokens":15,"stream_output_tokens":34,"stream_requests":1,)"));
  // The usage is booked under the model that answered, not under the claude-x the client asked
  // for.
  EXPECT_TRUE(stats_contain(R"("local-small":{"input_tokens":15,"output_tokens":34,"rate_limits":{},)"
                            R"("requests":0,"stream_requests":1)"));
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

// Token counts come from where the request would be answered; the answer is
// handed on as it came.
TEST_P(MessagesTest, TokenCountsAskTheSideTheRequestWouldGoTo) {
  const std::string count = R"({"input_tokens":42})";
  local_.respond_with(Script::json(200, count));
  remote_.respond_with(Script::json(200, count));
  // What a token count should lead to: the server that is asked, the path it sees and the body it
  // gets. The body differs from the client's only where the model name is replaced by the local
  // one.
  struct Case {
    std::string body;
    FakeUpstream* asked;
    std::string target;
    std::string sent_body;
  };
  // One case for each way a request can go: fast-routed, naming the local model, to the catch-all,
  // and to the upstream with its own key.
  const std::vector<Case> cases = {
      {messages_body("claude-x", "ls -la in the repo"), &local_, "/v1/messages/count_tokens?beta=true",
       messages_body(kLocalModel, "ls -la in the repo")},
      {messages_body(kLocalModel, "please explain"), &local_, "/v1/messages/count_tokens?beta=true",
       messages_body(kLocalModel, "please explain")},
      {messages_body("claude-x", "please explain"), &remote_, "/v1/messages/count_tokens?beta=true",
       messages_body("claude-x", "please explain")},
      {messages_body("keyed-model", "please explain"), &remote_, "/keyed/messages/count_tokens?beta=true",
       messages_body("keyed-model", "please explain")},
  };
  for (const auto& c : cases) {
    // Taken before the post, so that it is the index of the request the post will cause on that
    // server, whatever earlier cases left there.
    const std::size_t before = c.asked->requests().size();
    const auto response = post(c.body, {{"x-api-key", "client-key"}}, "/v1/messages/count_tokens?beta=true");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, count);
    const auto sent = c.asked->wait_for_request(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, c.target);
    EXPECT_EQ(sent->body, c.sent_body);
  }
  // Four counts, four upstream requests: each was sent to one side only, and the other was not
  // asked as well.
  EXPECT_EQ(local_.requests().size() + remote_.requests().size(), cases.size());
  EXPECT_TRUE(stats_contain(R"("requests_processed":0)"));

  // A local server that serves no token counts leaves them to the remote side.
  local_.respond_with(Script::json(404, R"({"error":"not found"})"));
  // Sends the fast-routed body again, now that the local server answers 404. The path has no query
  // this time, so the forwarded target must have none either.
  const auto response = post(cases[0].body, {}, "/v1/messages/count_tokens");
  EXPECT_EQ(response.status, 200);
  // The table left two requests at the remote server, indexes 0 and 1, so the fallback is index 2.
  const auto sent = remote_.wait_for_request(2);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/v1/messages/count_tokens");
  // The client's own model name is back: the body rewritten for the local server is not reused for
  // the remote side.
  EXPECT_EQ(sent->body, cases[0].body);
}

// Runs each test above once per client protocol. The generator replaces GoogleTest's default index
// at the end of the test name; it may return only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protocols, MessagesTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace keelgard::testing
