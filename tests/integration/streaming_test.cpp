// Streamed "/v1/chat/completions" end to end: the real service on 127.0.0.1
// between a test client and fake local and remote event-stream servers.

#include <gtest/gtest.h>

#include <numeric>

#include "service_fixture.hpp"
#include "stream_client.hpp"

namespace keelgard::testing {
namespace {

// Builds a request with a system and a user message. The texts are pasted in unescaped, so they
// must already be valid inside a JSON string, and `extra` must start with a comma because it
// follows "stream":true.
std::string streamed_chat_body(const std::string& model, const std::string& user_text, const std::string& extra = "") {
  return R"({"model":")" + model + R"(","messages":[{"role":"system","content":"be brief"},)" +
         R"({"role":"user","content":")" + user_text + R"("}],"stream":true)" + extra + "}";
}

// An event stream as upstreams write it, cut awkwardly: a line split over two
// chunks, CR LF line ends, usage in one event, a comment line.
const std::vector<std::string> kEvents = {
    ": keep-alive\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n",
    "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\r\n\r\ndata: {\"choices\":[],\"usage\":{\"prompt_",
    "tokens\":12,\"completion_tokens\":34}}\r\n\r\n",
    "data: [DONE]\n\n",
};

// Found in a forwarded body when "stream_options" directly follows "stream":true, which is where
// the service puts it if the client sent none.
const std::string kIncludeUsage = R"("stream":true,"stream_options":{"include_usage":true})";

// Each test picks its route by model and user text: kLocalModel is an explicit local request, "ls
// -la" under a remote model is first tried locally, and "please explain" goes to the remote
// upstream. Changing those texts changes the path under test.
class StreamingTest : public ChatServiceTest {
 protected:
  static std::string unreachable_url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(closed_port()) + path;
  }

  // Takes the protocol from the test parameter, so every request built here runs over HTTP/1.1 in
  // one instance and HTTP/2 in the other.
  FetchRequest request(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    FetchRequest request{
        .method = "POST", .url = service_->url("/v1/chat/completions"), .headers = headers, .body = body};
    request.version = GetParam();
    return request;
  }

  FetchResponse post(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return fetch(request(body, std::move(headers)));
  }

  ::testing::AssertionResult stats_contain(const std::string& text) {
    // A plain substring search in the serialized stats, so expected texts depend on key order.
    // Neighbouring keys also tell the totals apart: the remote ones have "stream_mid_errors"
    // between the input and output tokens, the local ones do not.
    const auto document = stats();
    if (document.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" not in " << document;
  }
};

TEST_P(StreamingTest, RemoteStreamReachesTheClientByteForByteAndItsUsageIsCounted) {
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::event_stream(kEvents, std::chrono::milliseconds(20));
    // Three header cases: a rate limit that is passed on and recorded, one whose value has
    // non-ASCII bytes and is dropped, and an unrelated header that stays behind.
    script.headers.push_back({"X-RateLimit-Remaining-Requests", "99"});
    script.headers.push_back({"x-ratelimit-bad", "caf\xC3\xA9"});
    script.headers.push_back({"x-request-id", "req-7"});
    return script;
  });
  const auto response =
      post(streamed_chat_body("gpt-4o", "please explain this function"), {{"Authorization", "Basic abc"}});

  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.error, "");
  // Comment line, CR LF ends and chunk cuts must all survive, so reading the usage may not alter
  // the stream.
  EXPECT_EQ(response.body, joined(kEvents));
  EXPECT_EQ(response.body.size(), remote_.body_bytes_sent());
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  EXPECT_EQ(response.header("cache-control"), "no-cache");
  EXPECT_EQ(response.header("x-accel-buffering"), "no");
  EXPECT_EQ(response.header("x-ratelimit-remaining-requests"), "99");
  EXPECT_FALSE(response.has_header("x-ratelimit-bad"));
  EXPECT_FALSE(response.has_header("x-request-id"));
  EXPECT_FALSE(response.has_header("x-keelgard-request-id"));

  const auto sent = remote_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/v1/chat/completions");
  // The client sent no stream options; the service adds them so that the upstream reports its
  // usage.
  EXPECT_NE(sent->body.find(kIncludeUsage), std::string::npos) << sent->body;
  EXPECT_EQ(sent->headers.find("authorization"), "Basic abc");

  // Waited for before the stats are read, since the client can hold the whole body before the
  // service has recorded the end of the stream.
  ASSERT_TRUE(log_.wait_for("Stream complete (model=gpt-4o elapsed="));
  EXPECT_EQ(log_.count("s bytes=" + std::to_string(response.body.size()) + ")"), 1U);
  // The usage key is cut between the second and third chunk ("prompt_" and "tokens"), so 12 and 34
  // appear only if the service joins lines across chunks.
  EXPECT_TRUE(stats_contain(R"("stream_input_tokens":12,"stream_mid_errors":0,"stream_output_tokens":34,)"
                            R"("stream_requests":1)"));
  // A streamed call raises "stream_requests" and leaves the model's "requests" at 0.
  EXPECT_TRUE(stats_contain(R"("gpt-4o":{"input_tokens":12,"output_tokens":34,"rate_limits":)"
                            R"({"x-ratelimit-remaining-requests":"99"},"requests":0,"stream_requests":1)"));
  EXPECT_EQ(log_.count("Fast routing"), 0U);
  EXPECT_EQ(local_.connections_accepted(), 0U);
}

TEST_P(StreamingTest, ExplicitLocalStreamKeepsTheClientsStreamOptionsAndCountsLocally) {
  local_.respond_with(Script::event_stream(kEvents));
  // include_usage is false here, and the service must not overrule it. The fake reports usage
  // regardless, which is why tokens are still counted below.
  const std::string body =
      streamed_chat_body(kLocalModel, "please explain", R"(,"stream_options":{"include_usage":false})");
  const auto response = post(body, {{"Authorization", "Bearer secret"}});

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, joined(kEvents));
  const auto sent = local_.wait_for_request();
  ASSERT_TRUE(sent);
  // An explicit local request goes out unchanged, while the client's Authorization header is held
  // back from the local server.
  EXPECT_EQ(sent->body, body);
  EXPECT_FALSE(sent->headers.contains("authorization"));
  EXPECT_FALSE(sent->headers.contains("user-agent"));
  ASSERT_TRUE(log_.wait_for("Stream complete (model=local-small elapsed="));
  // Without "stream_mid_errors" between the token counts, this can only match the local totals.
  EXPECT_TRUE(stats_contain(R"("stream_input_tokens":12,"stream_output_tokens":34,"stream_requests":1,)"));
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

TEST_P(StreamingTest, FastRoutedStreamGoesLocalUnderTheLocalModelName) {
  local_.respond_with(Script::event_stream(kEvents));
  const auto response = post(streamed_chat_body("gpt-4o", "ls -la in the repo"), {{"Authorization", "Bearer secret"}});

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, joined(kEvents));
  const auto sent = local_.wait_for_request();
  ASSERT_TRUE(sent);
  // The client asked for gpt-4o; the model name is replaced on the way to the local server, and
  // the messages follow it.
  EXPECT_TRUE(sent->body.starts_with(R"({"model":"local-small","messages":[)")) << sent->body;
  EXPECT_NE(sent->body.find(kIncludeUsage), std::string::npos) << sent->body;
  EXPECT_FALSE(sent->headers.contains("authorization"));
  EXPECT_EQ(log_.count("Fast routing: intent=SHELL conf=0.80 \u2192 local LLM, messages 2/2"), 1U);
  ASSERT_TRUE(log_.wait_for("Stream complete (model=local-small elapsed="));
  // Usage is booked under the model that answered, not the one the client named.
  EXPECT_TRUE(stats_contain(R"("local-small":{"input_tokens":12,"output_tokens":34,)"));
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

TEST_P(StreamingTest, SendFailuresAreAnsweredWithTheirOwnUpstreamError) {
  // Where each attempt is counted: the local totals or the remote ones.
  const std::string local_counted = R"("stream_output_tokens":0,"stream_requests":1,"total_tokens")";
  // Differs from the local text only in the last key, "total_input_tokens" against "total_tokens",
  // which is enough to show which totals the attempt went to.
  const std::string remote_counted = R"("stream_output_tokens":0,"stream_requests":1,"total_input_tokens")";
  struct Case {
    std::string name;
    bool local_down;
    bool remote_down;
    std::string model;
    std::string user_text;
    std::string message;
    std::string log_line;
    std::string counted;
  };
  // The first case must stop after the local failure, the second fails locally and again on the
  // fallback, and the third never tries the local server. The order matters: the probe checked
  // after the loop belongs to the last case.
  const std::vector<Case> cases = {
      {"explicit local", true, false, kLocalModel, "ls -la",
       "Local LLM unavailable: ", "Local LLM stream failed (model=local-small elapsed=", local_counted},
      {"fallback", true, true, "gpt-4o", "ls -la",
       "Fallback to remote stream failed: ", "Local LLM stream failed (model=gpt-4o elapsed=", local_counted},
      {"remote", false, true, "gpt-4o", "please explain",
       "Failed to call upstream: ", "Stream connect failed (model=gpt-4o elapsed=", remote_counted},
  };
  std::string probed;  // "127.0.0.1:port" of the last unreachable upstream
  for (const auto& c : cases) {
    auto config = configure();
    if (c.local_down) config.llm.endpoint = unreachable_url("/v1/chat/completions");
    if (c.remote_down) {
      config.server.upstream_url = unreachable_url("/v1");
      probed = config.server.upstream_url.substr(7, config.server.upstream_url.size() - 7 - 3);
    }
    // A new service starts with fresh stats, so each case expects a count of 1. The captured log
    // belongs to the fixture and carries on, so the log counts after the loop cover all three
    // cases.
    restart(config);
    const auto response = post(streamed_chat_body(c.model, c.user_text));
    EXPECT_EQ(response.status, 502) << c.name;
    // In the fallback case the client is told of the second failure, the remote one; the local
    // failure shows only in the log.
    EXPECT_TRUE(
        response.body.starts_with(R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: )" + c.message))
        << c.name << ": " << response.body;
    EXPECT_TRUE(log_.wait_for(c.log_line)) << c.name;
    // A failed fallback is still counted once, in the local totals where the first attempt was
    // made.
    EXPECT_TRUE(stats_contain(c.counted)) << c.name;
  }
  EXPECT_EQ(log_.count("connect=true timeout=false"), 3U);
  EXPECT_EQ(log_.count("\u2014 explicit local request, not falling back"), 1U);
  EXPECT_EQ(log_.count("\u2014 falling back to remote"), 1U);
  EXPECT_EQ(log_.count("body_bytes=~22 connect=true timeout=false body=false decode=false): "), 1U);
  EXPECT_EQ(log_.count(" | debug: "), 1U);
  // The base URL names its port, so that port is probed. The remote case runs
  // last: the probe runs on the service that is still up.
  EXPECT_TRUE(log_.wait_for("TCP probe " + probed + " \u2192 unreachable: ")) << probed;
  // Only the failed remote call is probed; the two cases that begin with a local failure add no
  // probe line.
  EXPECT_EQ(log_.count("TCP probe 127.0.0.1:"), 1U);
  // The remote fake was reachable in the explicit local case, so zero connections also shows that
  // no fallback was tried there.
  EXPECT_EQ(local_.connections_accepted() + remote_.connections_accepted(), 0U);
}

TEST_P(StreamingTest, FastRoutedStreamFallsBackWhenTheLocalModelIsDown) {
  auto config = configure();
  config.llm.endpoint = unreachable_url("/v1/chat/completions");
  restart(config);
  remote_.respond_with(Script::event_stream(kEvents));
  const std::string body = streamed_chat_body("gpt-4o", "ls -la");
  const auto response = post(body, {{"Authorization", "Bearer client-key"}});

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, joined(kEvents));
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  const auto sent = remote_.wait_for_request();
  ASSERT_TRUE(sent);
  // The fallback sends the client's own body, model name included, with the options inserted
  // before the closing brace: `..."stream":true}` becomes
  // `..."stream":true,"stream_options":{...}}`.
  EXPECT_EQ(sent->body, body.substr(0, body.size() - 1) + R"(,"stream_options":{"include_usage":true}})");
  // The client's key is passed on to the remote upstream, though local requests go without it.
  EXPECT_EQ(sent->headers.find("authorization"), "Bearer client-key");
  EXPECT_TRUE(log_.wait_for("Stream complete (model=gpt-4o elapsed="));
  // That line belongs to the fallback after a context overflow; a local server that cannot be
  // reached takes another path.
  EXPECT_EQ(log_.count("Fallback request"), 0U);
  // The attempt is counted where it was made, once.
  EXPECT_TRUE(stats_contain(R"("stream_input_tokens":0,"stream_output_tokens":0,"stream_requests":1,)"));
  // The tokens land in the remote totals but the request does not, so adding both totals still
  // gives one request.
  EXPECT_TRUE(stats_contain(R"("stream_input_tokens":12,"stream_mid_errors":0,"stream_output_tokens":34,)"
                            R"("stream_requests":0)"));
}

TEST_P(StreamingTest, LocalRefusalFallsBackOnlyForOverflowOfAFastRoutedRequest) {
  struct Case {
    std::string model;
    std::string local_body;
    bool falls_back;
    std::string log_line;
  };
  // Falling back needs both a recognised overflow message and a request that was routed locally by
  // the service. The second case lacks the routing, the third the wording: "Context too long" is
  // treated as an ordinary 400.
  const std::vector<Case> cases = {
      {"gpt-4o", R"({"error":"maximum context length is 4096"})", true,
       "Context overflow \u2014 falling back to remote for model=gpt-4o"},
      {kLocalModel, R"({"error":"maximum context length is 4096"})", false,
       "Context overflow on explicit local request (model=local-small) \u2014 not falling back"},
      {"gpt-4o", R"({"error":"Context too long"})", false,
       "Local LLM 400 (model=gpt-4o): {\"error\":\"Context too long\"}"},
  };
  remote_.respond_with(Script::event_stream(kEvents));
  for (const auto& c : cases) {
    local_.respond_with(Script::json(400, c.local_body));
    // remote_ records requests across all cases, so this count is the index of the next one: it
    // lets the wait below skip earlier requests and shows when none was added.
    const std::size_t remote_before = remote_.requests().size();
    const auto response = post(streamed_chat_body(c.model, "ls -la"), {{"Authorization", "Bearer client-key"}});
    EXPECT_TRUE(log_.wait_for(c.log_line)) << c.local_body;
    if (c.falls_back) {
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, joined(kEvents));
      EXPECT_EQ(response.header("content-type"), "text/event-stream");
      const auto sent = remote_.wait_for_request(remote_before);
      ASSERT_TRUE(sent);
      // The fallback carries the model the client asked for, not the local name used for the first
      // attempt.
      EXPECT_TRUE(sent->body.starts_with(R"({"model":"gpt-4o","messages":[{"role":"system")")) << sent->body;
    } else {
      // A refusal that is not retried reaches the client whole, as JSON and not as an event
      // stream.
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.body, c.local_body);
      EXPECT_EQ(response.header("content-type"), "application/json");
      EXPECT_EQ(remote_.requests().size(), remote_before) << c.local_body;
    }
  }
  // Each local 400 is logged, whether or not a fallback follows.
  EXPECT_EQ(log_.count("Local LLM 400 (model="), 3U);
  EXPECT_EQ(log_.count("Fallback request: url=" + remote_.url("/v1/chat/completions") +
                       " model=gpt-4o auth_source=client-passthrough"),
            1U);
  EXPECT_EQ(log_.count("Fallback to remote succeeded: status=200 OK"), 1U);
}

TEST_P(StreamingTest, FallbackAfterOverflowHandsOnANon2xxAnswerWhole) {
  local_.respond_with(Script::json(400, R"({"error":"prompt exceeds the context"})"));
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::json(429, R"({"error":{"message":"slow down"}})");
    script.headers = {{"x-ratelimit-remaining-requests", "0"}};
    return script;
  });
  // No Authorization header is sent, so the key must come from the upstream configured for
  // keyed-model, as "auth_source=upstream-config" confirms. With a client key and no upstream key
  // the source is "client-passthrough".
  const auto response = post(streamed_chat_body("keyed-model", "ls -la"));

  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(response.body, R"({"error":{"message":"slow down"}})");
  // After an overflow fallback, an error answer is handed over as JSON; the same 429 on a direct
  // remote stream keeps the event-stream type.
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(log_.count("Fallback request: url=" + remote_.url("/keyed/chat/completions") +
                       " model=keyed-model auth_source=upstream-config"),
            1U);
  EXPECT_EQ(
      log_.count(R"(Fallback to remote failed: status=429 Too Many Requests body={"error":{"message":"slow down"}})"),
      1U);
  // The direct remote path does record this header from a 429; the overflow fallback does not.
  EXPECT_EQ(stats().find("x-ratelimit-remaining-requests"), std::string::npos) << "no rate limits are recorded";
}

TEST_P(StreamingTest, Non2xxAnswersAreStreamedWithTheirStatus) {
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::json(429, R"({"error":{"message":"slow down"}})");
    script.headers = {{"X-RateLimit-Remaining-Requests", "0"}};
    return script;
  });
  local_.respond_with(Script::json(500, R"({"error":"boom"})"));

  const auto remote = post(streamed_chat_body("gpt-4o", "please explain"));
  EXPECT_EQ(remote.status, 429);
  EXPECT_EQ(remote.body, R"({"error":{"message":"slow down"}})");
  // Status and body are the upstream's own, but the type stays that of a stream even for an error.
  EXPECT_EQ(remote.header("content-type"), "text/event-stream");
  EXPECT_EQ(remote.header("x-ratelimit-remaining-requests"), "0");
  EXPECT_EQ(log_.count("Stream upstream returned non-2xx: 429 Too Many Requests (model=gpt-4o local=false)"), 1U);

  // "ls -la" is routed locally, so this request meets the 500 set above.
  const auto local = post(streamed_chat_body("gpt-4o", "ls -la"));
  EXPECT_EQ(local.status, 500);
  EXPECT_EQ(local.body, R"({"error":"boom"})");
  EXPECT_EQ(local.header("content-type"), "text/event-stream");
  EXPECT_EQ(log_.count("Stream upstream returned non-2xx: 500 Internal Server Error (model=gpt-4o local=true)"), 1U);
  EXPECT_EQ(remote_.requests().size(), 1U) << "a local 500 is no reason to fall back";
  // Two requests named gpt-4o, yet one is counted here: the one answered locally is not booked
  // under this entry. The rate limit is kept although the answer was an error.
  EXPECT_TRUE(stats_contain(R"("gpt-4o":{"input_tokens":0,"output_tokens":0,"rate_limits":)"
                            R"({"x-ratelimit-remaining-requests":"0"},"requests":0,"stream_requests":1)"));
}

TEST_P(StreamingTest, UpstreamThatBreaksOffCutsTheClientsResponseOff) {
  struct Case {
    std::string name;
    Ending ending;
    std::string flags;
  };
  // A cut connection and a silent one must both count as a disconnect; only the timeout flag in
  // the log tells them apart.
  const std::vector<Case> cases = {
      {"closed", Ending::cut_off, "connect=false timeout=false"},
      {"hung", Ending::hold_open, "connect=false timeout=true"},
  };
  auto config = configure();
  // Lets the hung upstream be given up after one second, so the case ends quickly.
  config.server.upstream_timeout_secs = 1;
  restart(config);
  for (const auto& c : cases) {
    remote_.respond_with([ending = c.ending](const RecordedRequest&) {
      // One event and no [DONE], so the break comes when the client already has a 200 and part of
      // the body.
      Script script = Script::event_stream({kEvents[0]});
      script.ending = ending;
      return script;
    });
    const auto response = post(streamed_chat_body("gpt-4o", "please explain"));
    // With the status already sent, a broken transfer is the only sign the client can get; ending
    // the body normally would make it look complete.
    EXPECT_NE(response.error, "") << c.name << ": the client must see that the body is incomplete";
    if (GetParam() == HttpVersion::http1) {
      EXPECT_EQ(response.status, 200) << c.name;
      EXPECT_EQ(response.body, kEvents[0]) << c.name;
    } else {
      // When HEADERS, DATA and the RST_STREAM that follows them share one read,
      // curl reports the reset alone: no status, and not always the data.
      EXPECT_TRUE(response.status == 200 || response.status == 0) << c.name << ": " << response.status;
      EXPECT_TRUE(std::string(kEvents[0]).starts_with(response.body)) << c.name;
    }
    EXPECT_TRUE(log_.wait_for("Stream mid-response disconnect (model=gpt-4o elapsed=")) << c.name;
    EXPECT_TRUE(log_.wait_for(c.flags)) << c.name;
  }
  EXPECT_EQ(log_.count("Stream complete"), 0U);
  // Both cases run on the same service, so their errors add up to 2.
  EXPECT_TRUE(stats_contain(R"("stream_mid_errors":2,)"));
}

TEST_P(StreamingTest, EachChunkReachesTheClientBeforeTheNextIsSent) {
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::event_stream(kEvents);
    // The upstream holds each chunk until the test releases it, so a service that waited for more
    // data before passing a chunk on would fail the wait below.
    script.gated = true;
    return script;
  });
  StreamClient client(request(streamed_chat_body("gpt-4o", "please explain")));
  for (std::size_t i = 0; i < kEvents.size(); ++i) {
    remote_.release_chunks(1);
    // The body expected after chunk i is all chunks from 0 to i: for i = 1, the first two. That
    // second chunk ends inside a JSON key, so even half an event must be passed on at once.
    const std::string expected =
        joined(std::vector<std::string>(kEvents.begin(), kEvents.begin() + static_cast<std::ptrdiff_t>(i) + 1));
    ASSERT_TRUE(client.wait_for_body(expected)) << "chunk " << i;
    EXPECT_EQ(client.body_so_far(), expected);
    // Proves that the text arrived while later chunks were still held back.
    EXPECT_EQ(remote_.chunks_sent(), i + 1);
  }
  const auto response = client.finish();
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.body, joined(kEvents));
}

TEST_P(StreamingTest, ClientThatLeavesMidStreamDropsTheUpstreamSilently) {
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::event_stream(kEvents);
    script.gated = true;
    return script;
  });
  // The quoted text is in the first chunk, so the client aborts its transfer as soon as that chunk
  // arrives.
  StreamClient client(request(streamed_chat_body("gpt-4o", "please explain")), "\"Hel\"");
  remote_.release_chunks(1);
  const auto response = client.finish();
  EXPECT_NE(response.error, "");
  // The client stores a piece before it decides to leave, so the whole first chunk is present.
  EXPECT_EQ(response.body, kEvents[0]);

  // Waits until the service has dropped its first upstream connection, so the checks below do not
  // run too early.
  EXPECT_TRUE(remote_.wait_for_connection_closed(0));
  // Released only after the close: even an upstream free to send the rest must not bring about a
  // completed stream.
  remote_.release_chunks(kEvents.size());
  EXPECT_EQ(log_.count("Stream complete"), 0U);
  // A client that leaves is not an upstream failure, so neither the log nor "stream_mid_errors"
  // reports one.
  EXPECT_EQ(log_.count("Stream mid-response disconnect"), 0U);
  // The request still counts, with no tokens, because the usage event was never reached.
  EXPECT_TRUE(stats_contain(R"("stream_input_tokens":0,"stream_mid_errors":0,"stream_output_tokens":0,)"
                            R"("stream_requests":1)"));
}

// Runs every test above once per protocol. The returned names become part of the test names, so
// they must be unique and use only characters allowed there.
INSTANTIATE_TEST_SUITE_P(Protocols, StreamingTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace keelgard::testing
