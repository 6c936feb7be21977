// "POST /v1/responses" end to end: the real service on 127.0.0.1 between a
// test client, a fake local server (speaking chat completions only, or
// Responses too) and a fake remote Responses server, streamed and not.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "service_fixture.hpp"
#include "stream_client.hpp"

namespace keelgard::testing {
namespace {

// Spliced into a JSON string without escaping, so it must contain no quote or backslash. The
// translation test spells the same sentence out as the first system message, so the two have to
// change together.
constexpr const char* kInstructions = "You are a coding agent.";

// A coding assistant's turn: instructions, a developer message, an earlier
// user turn answered with a shell call and its output, then the last user
// turn; function, free-form and hosted tools; settings of its own.
std::string codex_body(const std::string& model, const std::string& first_turn, const std::string& last_turn,
                       const std::string& extra = "") {
  // Plain concatenation, with nothing escaped: `model` and both turns must already be valid inside
  // a JSON string, and `extra` must begin with a comma because it follows the last field. The
  // input list holds seven items (developer, user, reasoning, call, output, assistant, user),
  // which is where "items=7" and "messages 7/7" in the log checks come from. Tests compare whole
  // bodies, so field order and spacing matter as well.
  return R"({"model":")" + model + R"(","instructions":")" + kInstructions + R"(","input":[)"
         R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"sandbox: workspace-write"}]},)"
         R"({"type":"message","role":"user","content":[{"type":"input_text","text":")" + first_turn + R"("}]},)"
         R"({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"opaque"},)"
         R"({"type":"function_call","call_id":"c1","name":"shell","arguments":"{\"cmd\":\"ls\"}"},)"
         R"({"type":"function_call_output","call_id":"c1","output":"README.md"},)"
         R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"There is a README."}]},)"
         R"({"type":"message","role":"user","content":[{"type":"input_text","text":")" + last_turn + R"("}]}],)"
         R"("tools":[{"type":"function","name":"shell",)"
         R"("parameters":{"type":"object","properties":{"cmd":{"type":"string"}}}},)"
         R"({"type":"custom","name":"apply_patch","description":"Patch files"},{"type":"web_search"}],)"
         R"("tool_choice":"auto","parallel_tool_calls":false,"store":false,"reasoning":{"effort":"low"},)"
         R"("include":["reasoning.encrypted_content"],"prompt_cache_key":"k-1")" + extra + "}";
}

// The tools of codex_body as the chat server gets them.
const std::string kChatTools =
    R"("tools":[{"type":"function","function":{"name":"shell","parameters":{"type":"object","properties":)"
    R"({"cmd":{"type":"string"}}}}},{"type":"function","function":{"name":"apply_patch","description":"Patch files",)"
    R"("parameters":{"type":"object","properties":{"input":{"type":"string"}},"required":["input"]}}}],)"
    R"("tool_choice":"auto","parallel_tool_calls":false)";

// The usage here (40 in, 6 out) is what the counter checks look for. The 8 cached tokens are part
// of the 40, not an addition: 40 + 6 gives the total of 46.
const std::string kRemoteAnswer =
    R"({"id":"resp_1","object":"response","status":"completed","model":"gpt-x","output":[{"type":"message",)"
    R"("id":"msg_1","status":"completed","role":"assistant","content":[{"type":"output_text","text":"hi",)"
    R"("annotations":[]}]}],"usage":{"input_tokens":40,"input_tokens_details":{"cached_tokens":8},)"
    R"("output_tokens":6,"total_tokens":46}})";

// A Responses event stream as servers write it, cut awkwardly: an event's
// data line split over two chunks, CR LF line ends.
const std::vector<std::string> kRemoteEvents = {
    "event: response.created\ndata: {\"type\":\"response.created\",\"sequence_number\":0,\"response\":"
    "{\"id\":\"resp_2\",\"status\":\"in_progress\",\"usage\":null}}\n\n",
    "event: response.output_text.delta\r\ndata: {\"type\":\"response.output_text.delta\",\"sequence_number\":1,"
    "\"delta\":\"hi\"}\r\n\r\nevent: response.completed\r\ndata: {\"type\":\"response.completed\",\"seq",
    "uence_number\":2,\"response\":{\"id\":\"resp_2\",\"status\":\"completed\",\"usage\":{\"input_tokens\":40,"
    "\"output_tokens\":6,\"total_tokens\":46}}}\r\n\r\n",
};

// The local chat server's answers to a translated request.
const std::string kChatAnswer =
    R"({"id":"chatcmpl-7","object":"chat.completion","created":1700,"model":"local-small","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"Here.","tool_calls":[{"id":"call_9","type":"function","function":)"
    R"({"name":"apply_patch","arguments":"{\"input\":\"*** Begin Patch\"}"}}]},"finish_reason":"tool_calls"}],)"
    R"("usage":{"prompt_tokens":30,"completion_tokens":5,"total_tokens":35}})";
// What kChatAnswer must turn into. The ids are built from the chat ones: "chatcmpl-7" gives
// "resp_chatcmpl-7" and "msg_chatcmpl-7", and "call_9" gives "fc_call_9" while call_id stays
// "call_9". The apply_patch call comes back as a custom_tool_call with its text taken out of the
// "input" argument, since the requests that expect this answer declare apply_patch as a custom
// tool.
const std::string kTranslatedAnswer =
    R"({"id":"resp_chatcmpl-7","object":"response","created_at":1700,"status":"completed","model":"local-small",)"
    R"("output":[{"type":"message","id":"msg_chatcmpl-7","status":"completed","role":"assistant","content":[)"
    R"({"type":"output_text","text":"Here.","annotations":[]}]},{"type":"custom_tool_call","id":"fc_call_9",)"
    R"("call_id":"call_9","name":"apply_patch","input":"*** Begin Patch","status":"completed"}],)"
    R"("incomplete_details":null,"usage":{"input_tokens":30,"input_tokens_details":{"cached_tokens":0},)"
    R"("output_tokens":5,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":35}})";

// `finish` goes in as raw JSON: the default is the literal null, and a real reason must bring its
// own quotes, as "stop" does below. No line end is added, so that the caller can choose LF or CR
// LF for each event.
std::string chat_chunk(const std::string& delta, const std::string& finish = "null") {
  return R"(data: {"id":"chatcmpl-8","object":"chat.completion.chunk","created":1700,"model":"local-small",)"
         R"("choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)" + finish + "}]}";
}

// A chat event stream cut awkwardly: a line split over two chunks, CR LF.
const std::vector<std::string> kChatEvents = {
    chat_chunk(R"({"role":"assistant","content":"Hel"})") + "\n\n",
    chat_chunk(R"({"content":"lo"})") + "\r\n\r\n" + chat_chunk("{}", R"("stop")") +
        "\n\ndata: {\"id\":\"chatcmpl-8\",\"choices\":[],\"usage\":{\"prompt_",
    "tokens\":21,\"completion_tokens\":2}}\n\n",
    "data: [DONE]\n\n",
};

// The "event:" names of a Responses stream, in order.
std::vector<std::string> event_names(const std::string& stream) {
  // The search is not tied to line starts, so "event: " inside a data line would be counted as a
  // name too. The scripts in these tests contain no such text.
  std::vector<std::string> names;
  // "event: " is 7 characters long, so the name starts at `at + 7` and runs to the next CR or LF.
  // For "event: response.created\n" at 0 the line end is at 23, and 23 - 0 - 7 = 16 characters are
  // taken, exactly "response.created". If no line end follows, substr stops at the end of the
  // stream.
  for (std::size_t at = stream.find("event: "); at != std::string::npos; at = stream.find("event: ", at + 1)) {
    names.push_back(stream.substr(at + 7, stream.find_first_of("\r\n", at) - at - 7));
  }
  return names;
}

// True when every "sequence_number" counts up by one from 0.
bool numbered_in_order(const std::string& stream) {
  // The number that the next match has to carry.
  std::size_t expected = 0;
  const std::string key = R"("sequence_number":)";
  for (std::size_t at = stream.find(key); at != std::string::npos; at = stream.find(key, at + 1)) {
    // The comma is compared along with the digits, so that a longer number cannot pass by its
    // first digit: when 1 is expected, two characters are compared, and the "10" of "10," differs
    // from "1,". This also means the field must not be the last one in its object.
    if (stream.compare(at + key.size(), std::to_string(expected).size() + 1, std::to_string(expected) + ",") != 0)
      return false;
    ++expected;
  }
  // A stream without any sequence number is a failure, not a trivially ordered one.
  return expected > 0;
}

// The events that kChatEvents must produce, in order. There are two deltas because "Hel" and "lo"
// arrive in separate chat chunks, and the finishing chunk's empty delta adds none. Counting from
// 0, the output_text.done event is number 6, which the streaming test checks.
const std::vector<std::string> kTranslatedTextEvents = {
    "response.created",           "response.in_progress",       "response.output_item.added",
    "response.content_part.added", "response.output_text.delta", "response.output_text.delta",
    "response.output_text.done",  "response.content_part.done", "response.output_item.done",
    "response.completed"};

// Runs each test once per HTTP version, taken from GetParam(). SetUp starts a service on
// responses_config(); a test that needs other settings calls restart() with its own configuration,
// while the fake servers and the log stay the same, so their counts add up over restarts within
// one test.
class ResponsesTest : public ChatServiceTest {
 protected:
  // The chat fixture's service: local_ speaks chat completions only, remote_
  // is the Responses catch-all, and "/keyed-responses" is a Responses
  // upstream with a key of its own for "resp-keyed".
  config::Config responses_config() {
    auto config = configure();
    // The URL is a base: the service appends "/responses", so the fake server sees
    // "/keyed-responses/responses". The key and the user agent given here are the ones the key
    // test expects to arrive in place of the client's.
    config::UpstreamConfig keyed{"openai", remote_.url("/keyed-responses"), "sk-upstream", "keelgard-test/1",
                                 {"resp-keyed"}};
    keyed.protocols = {"responses"};
    config.upstreams.push_back(keyed);
    return config;
  }
  // The same with a local server that speaks Responses itself.
  config::Config native_config() {
    auto config = responses_config();
    // This one setting makes the difference between the two modes. With it, local requests keep
    // the Responses form; without it, they are translated and sent to the chat endpoint.
    config.llm.responses_endpoint = local_.url("/v1/responses");
    return config;
  }
  // The base SetUp is not called, so this has to create the service itself.
  void SetUp() override { service_ = std::make_unique<RunningService>(responses_config()); }

  static std::string unreachable_url(const std::string& path) {
    // The port comes from closed_port(), so that a connection attempt fails and the tests can
    // exercise an unavailable local server.
    return "http://127.0.0.1:" + std::to_string(closed_port()) + path;
  }

  // Callers pass only the headers that matter to them; the content type is appended here. Tests
  // that need another content type or method go through service_->get() directly.
  FetchRequest request(const std::string& body, HeaderFields headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    // The address is read from service_ at this moment, so a request has to be built after any
    // restart(), not before it.
    FetchRequest request{.method = "POST", .url = service_->url("/v1/responses"), .headers = headers, .body = body};
    request.version = GetParam();
    return request;
  }
  // Returns once the whole exchange is over. A test that must act while the answer is still
  // arriving uses StreamClient with request() instead.
  FetchResponse post(const std::string& body, HeaderFields headers = {}) {
    return fetch(request(body, std::move(headers)));
  }

  ::testing::AssertionResult stats_contain(const std::string& text) {
    // One snapshot, without waiting: the streaming tests first wait for their final log line and
    // only then read the counters. The match is on raw text, so a fragment must follow the
    // document's key order and have no extra spaces.
    const auto document = stats();
    if (document.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" not in " << document;
  }
};

TEST_P(ResponsesTest, BodyRefusalsNameTheFieldInTheOpenAiShapeAndAreNeverCounted) {
  // `body_is` is compared as a prefix, so an entry may stop in the middle of the object where the
  // rest does not matter.
  struct Case {
    std::string method;
    std::string content_type;
    std::string body;
    long status;
    std::string body_is;
  };
  // The oversized body is 2 * 1024 * 1024 + 1 = 2097153 spaces, one byte over 2 MiB. Spaces alone
  // are no JSON document either, so expecting 413 rather than 400 also fixes the order: length is
  // judged before syntax. Likewise the text/plain entry has a valid body, which leaves the content
  // type as the only reason to refuse it.
  const std::vector<Case> cases = {
      {"POST", "application/json", R"({"model":)", 400,
       R"({"error":{"message":"request body: not valid JSON (The JSON document has an improper structure)"},
      {"POST", "application/json", R"(["model"])", 400,
       R"({"error":{"message":"request body: expected a JSON object","type":"invalid_request_error",)"
       R"("param":null,"code":null}})"},
      {"POST", "application/json", R"({"input":"hi"})", 400,
       R"({"error":{"message":"model: field required","type":"invalid_request_error","param":"model","code":null}})"},
      {"POST", "application/json", R"({"model":7,"input":"hi"})", 400,
       R"({"error":{"message":"model: expected a string","type":"invalid_request_error","param":"model",)"},
      {"POST", "application/json", R"({"model":"m","input":{"role":"user"}})", 400,
       R"({"error":{"message":"input: expected a string or a list","type":"invalid_request_error",)"
       R"("param":"input","code":null}})"},
      {"POST", "application/json", R"({"model":"m","input":[{"role":"user","content":5}]})", 400,
       R"({"error":{"message":"input.0.content: expected a string or a list","type":"invalid_request_error",)"
       R"("param":"input.0.content","code":null}})"},
      {"POST", "text/plain", R"({"model":"m","input":"hi"})", 415,
       R"({"error":{"message":"Expected request with `Content-Type: application/json`",)"},
      {"POST", "application/json", std::string(2 * 1024 * 1024 + 1, ' '), 413,
       R"({"error":{"message":"Failed to buffer the request body: length limit exceeded",)"},
      {"GET", "application/json", "", 405,
       R"({"error":{"message":"Method GET is not allowed on /v1/responses","type":"invalid_request_error",)"},
  };
  for (const auto& c : cases) {
    const auto response =
        service_->get("/v1/responses", GetParam(), {{"Content-Type", c.content_type}}, c.method, c.body);
    // The body is shortened so that a failure of the 2 MiB entry does not print all of it.
    EXPECT_EQ(response.status, c.status) << c.body.substr(0, 60);
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_TRUE(response.body.starts_with(c.body_is)) << response.body;
  }
  // Checked after the whole table, so one counted refusal among the entries is enough to fail.
  EXPECT_TRUE(stats_contain(R"("requests_processed":0)"));
  // The sum is zero only if both fake servers saw no connection at all: a refusal must come before
  // the service contacts anyone.
  EXPECT_EQ(remote_.connections_accepted() + local_.connections_accepted(), 0U);
}

TEST_P(ResponsesTest, RemoteAnswerIsPassedOnWithItsRateLimitsAndCounted) {
  remote_.respond_with([](const RecordedRequest&) {
    Script script = Script::json(200, kRemoteAnswer);
    // One header for each treatment: the rate limit and retry-after pass under their own names,
    // x-request-id is renamed to x-keelgard-request-id, and set-cookie is dropped.
    script.headers = {{"x-ratelimit-remaining-requests", "99"}, {"retry-after", "3"},
                      {"x-request-id", "req_7"},                {"set-cookie", "a=b"}};
    return script;
  });
  // The last user turn decides the route. "please explain this function" goes remote here, while
  // the same conversation ending in "ls -la in the repo" is routed to the local server in the
  // tests further down.
  const std::string body = codex_body("gpt-x", "what is in the repo", "please explain this function");
  // The space after the closing brace means nothing to a JSON parser. A body that had been parsed
  // and written out again would lose it, so the comparison below can tell forwarding from
  // rewriting.
  const auto response = post(body + " ", {{"Authorization", "Bearer client-key"}, {"OpenAI-Beta", "x"}});

  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body, kRemoteAnswer);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.header("x-ratelimit-remaining-requests"), "99");
  EXPECT_EQ(response.header("retry-after"), "3");
  EXPECT_EQ(response.header("x-keelgard-request-id"), "req_7");
  EXPECT_FALSE(response.has_header("set-cookie"));

  const auto sent = remote_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/v1/responses");
  EXPECT_EQ(sent->body, body + " ") << "the client's bytes, unchanged";
  EXPECT_EQ(sent->headers.find("authorization"), "Bearer client-key");
  // The authorization is forwarded, but not every client header is: this one stops at the service.
  EXPECT_FALSE(sent->headers.contains("openai-beta"));

  // The per-model entry keeps the rate-limit header but not retry-after, although the client
  // received both.
  EXPECT_TRUE(stats_contain(R"("gpt-x":{"input_tokens":40,"output_tokens":6,"rate_limits":)"
                            R"({"x-ratelimit-remaining-requests":"99"},"requests":1)"));
  EXPECT_TRUE(stats_contain(R"("remote":{"bypass_requests":0,"input_tokens":40,"output_tokens":6,"requests":1)"));
  EXPECT_TRUE(stats_contain(R"("requests_processed":1)"));
  // All seven input items are counted, including the reasoning and tool call entries that are not
  // messages.
  EXPECT_EQ(log_.count("Responses request: model=gpt-x, items=7, stream=false, bypass=false"), 1U);
  EXPECT_TRUE(log_.wait_for("Non-stream complete (model=gpt-x elapsed="));
  EXPECT_EQ(local_.connections_accepted(), 0U);
}

// An upstream that speaks Responses with a key of its own gets only that key;
// the catch-all gets the client's authorization as it came.
TEST_P(ResponsesTest, UpstreamKeyReplacesTheClientsAndOtherwiseTheClientsIsForwarded) {
  struct Case {
    std::string model;
    HeaderFields client;
    std::string target;
    HeaderFields expected;  // authorization and user agent the upstream gets
  };
  // The three entries cover a model with an upstream key, a model that goes to the catch-all with
  // the client's token, and a client that sends no authorization. In the last one the empty list
  // means that neither an authorization nor a user agent may reach the upstream.
  const std::vector<Case> cases = {
      {"resp-keyed", {{"Authorization", "Bearer client-token"}}, "/keyed-responses/responses",
       {{"authorization", "Bearer sk-upstream"}, {"user-agent", "keelgard-test/1"}}},
      {"keyed-model", {{"Authorization", "Bearer client-token"}}, "/v1/responses",
       {{"authorization", "Bearer client-token"}}},
      {"gpt-x", {}, "/v1/responses", {}},
  };
  // An error status serves all three entries, and shows at the same time that a remote refusal
  // comes back with its own status and body.
  remote_.respond_with(Script::json(429, R"({"error":{"message":"slow down","type":"rate_limit_error"}})"));
  // The fake server records requests across the whole loop, so each pass has to look at its own
  // position.
  std::size_t index = 0;
  for (const auto& c : cases) {
    const auto response = post(R"({"model":")" + c.model + R"(","input":"please explain"})", c.client);
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.body, R"({"error":{"message":"slow down","type":"rate_limit_error"}})");
    const auto sent = remote_.wait_for_request(index++);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, c.target) << c.model;
    HeaderFields got;
    // Only the two headers under test are kept, in the order received. The comparison is of whole
    // lists, so an unexpected extra one fails as much as a missing one.
    for (const auto& h : sent->headers) {
      if (h.name == "authorization" || h.name == "user-agent") got.emplace_back(h.name, h.value);
    }
    EXPECT_EQ(got, c.expected) << c.model;
  }
}

// A local server that speaks Responses gets the client's request, cut to the
// budget and under the local model's name, streamed or not; its answer is
// handed on as it came and counted locally.
TEST_P(ResponsesTest, FastRoutedRequestGoesToANativeLocalServerUnchangedButForModel) {
  restart(native_config());
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    // Requests recorded so far, which is also the index of the one this pass is about to cause.
    const std::size_t before = local_.requests().size();
    local_.respond_with(stream ? Script::event_stream(kRemoteEvents) : Script::json(200, kRemoteAnswer));
    const std::string extra = stream ? R"(,"stream":true)" : "";
    const auto response = post(codex_body("gpt-x", "what is in the repo", "ls -la in the repo", extra),
                               {{"Authorization", "Bearer client-key"}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, stream ? joined(kRemoteEvents) : kRemoteAnswer);
    const auto sent = local_.wait_for_request(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, "/v1/responses");
    // Building the expected body with the same function and only another model name shows that
    // nothing else was altered, down to items and settings that a chat translation would drop.
    EXPECT_EQ(sent->body, codex_body(kLocalModel, "what is in the repo", "ls -la in the repo", extra));
    // The client's key is meant for the remote side and must not be shown to the local server.
    EXPECT_FALSE(sent->headers.contains("authorization"));
  }
  // The conversation fits the budget, so all seven items are kept. The two log texts differ right
  // after "Fast routing", so neither line can be counted for the other.
  EXPECT_EQ(log_.count("Fast routing (non-stream): intent=SHELL conf=0.80 \u2192 local LLM, messages 7/7"), 1U);
  EXPECT_EQ(log_.count("Fast routing: intent=SHELL conf=0.80 \u2192 local LLM, messages 7/7"), 1U);
  // The counters below include the streamed request, so its end has to be logged before they are
  // read.
  ASSERT_TRUE(log_.wait_for("Stream complete (model=local-small elapsed="));
  // The whole and the streamed answer both report 40 and 6, and are kept in separate counters: 40
  // in each, not 80 in one.
  EXPECT_TRUE(stats_contain(R"("llm":{"input_tokens":40,"output_tokens":6,"requests":1,"stream_input_tokens":40,)"
                            R"("stream_output_tokens":6,"stream_requests":1,)"));
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

// A chat-only local server gets the kept part of the conversation as a chat
// request; its chat answer reaches the client as a Responses object.
TEST_P(ResponsesTest, FastRoutedRequestIsTranslatedForAChatOnlyLocalServer) {
  auto config = responses_config();
  config.llm.max_context = 4096;  // the first turn no longer fits, and the cut starts at a user turn
  restart(config);
  local_.respond_with(Script::json(200, kChatAnswer));
  const std::string first_turn(5000, 'w');
  const auto response = post(codex_body("gpt-x", first_turn, "ls -la in the repo"),
                             {{"Authorization", "Bearer client-key"}});

  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.body, kTranslatedAnswer);
  const auto sent = local_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/v1/chat/completions");
  // The developer message and the last user turn are the 2 items of "2/7" in the log; the
  // instructions are not an input item and come on top. Both the instructions and the developer
  // message become system messages. The shell call, its output and the assistant's reply go with
  // the long first turn, and settings such as "store" and "reasoning" are left out.
  EXPECT_EQ(sent->body, std::string(R"({"model":"local-small","messages":[)"
                                    R"({"role":"system","content":"You are a coding agent."},)"
                                    R"({"role":"system","content":"sandbox: workspace-write"},)"
                                    R"({"role":"user","content":"ls -la in the repo"}],)") +
                            kChatTools + "}");
  EXPECT_FALSE(sent->headers.contains("authorization"));
  EXPECT_EQ(log_.count("Fast routing (non-stream): intent=SHELL conf=0.80 \u2192 local LLM, messages 2/7"), 1U);
  EXPECT_TRUE(stats_contain(R"("llm":{"input_tokens":30,"output_tokens":5,"requests":1,)"));
  EXPECT_TRUE(stats_contain(R"("local-small":{"input_tokens":30,"output_tokens":5,"rate_limits":{},"requests":1,)"));
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

// Each chat chunk becomes its Responses events as it arrives: the client
// reads the first words before the local server has sent the rest.
TEST_P(ResponsesTest, TranslatedStreamReachesTheClientEventByEvent) {
  local_.respond_with([](const RecordedRequest&) {
    Script script = Script::event_stream(kChatEvents);
    // A gated script holds its chunks back until release_chunks() lets them go, which gives the
    // test control over what the service can have seen.
    script.gated = true;
    return script;
  });
  // post() would not do here: it waits for the end of the answer, which cannot come before the
  // chunks are released by the lines below.
  StreamClient client(request(codex_body("gpt-x", "what is in the repo", "ls -la in the repo", R"(,"stream":true)")));
  local_.release_chunks(1);
  ASSERT_TRUE(client.wait_for_body(R"("delta":"Hel")"));
  // Still one chunk sent after the client has read "Hel", so the text was not held back until more
  // of the answer arrived.
  EXPECT_EQ(local_.chunks_sent(), 1U);
  EXPECT_EQ(client.body_so_far().find("response.completed"), std::string::npos);
  // The script has four chunks and one is out, so this releases the remaining three.
  local_.release_chunks(kChatEvents.size() - 1);
  const auto response = client.finish();

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  EXPECT_EQ(event_names(response.body), kTranslatedTextEvents) << response.body;
  EXPECT_TRUE(numbered_in_order(response.body)) << response.body;
  // The closing event repeats the full text, joined from the deltas "Hel" and "lo", and its number
  // 6 follows from the ten events in kTranslatedTextEvents.
  EXPECT_NE(response.body.find(R"("type":"response.output_text.done","sequence_number":6,"item_id":"msg_chatcmpl-8",)"
                               R"("output_index":0,"content_index":0,"text":"Hello","logprobs":[]})"),
            std::string::npos)
      << response.body;
  // The usage arrives in a chunk of its own with no choices, after the one that says "stop", and
  // is split in the middle of "prompt_tokens". Completing the answer at the finish reason would
  // lose these numbers.
  EXPECT_NE(response.body.find(R"("usage":{"input_tokens":21,"input_tokens_details":{"cached_tokens":0},)"
                               R"("output_tokens":2,)"),
            std::string::npos)
      << response.body;

  const auto sent = local_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/v1/chat/completions");
  // The translated request also asks for the usage chunk, which a chat server sends in a stream
  // only when "include_usage" is set. Without it there would be nothing to count.
  EXPECT_TRUE(sent->body.ends_with(kChatTools + R"(,"stream":true,"stream_options":{"include_usage":true}})"))
      << sent->body;
  ASSERT_TRUE(log_.wait_for("Stream complete (model=local-small elapsed="));
  EXPECT_TRUE(stats_contain(R"("stream_input_tokens":21,"stream_output_tokens":2,"stream_requests":1,)"));
  // The model's entry counts the stream under stream_requests only, so "requests" stays 0.
  EXPECT_TRUE(stats_contain(R"("local-small":{"input_tokens":21,"output_tokens":2,"rate_limits":{},)"
                            R"("requests":0,"stream_requests":1)"));
}

TEST_P(ResponsesTest, TranslatedStreamCutOffMidWayNeverCompletes) {
  local_.respond_with([](const RecordedRequest&) {
    // The second chunk already carries the finish reason "stop" and then breaks off inside the
    // usage line. Even so the answer must not be completed, because the connection is lost before
    // the stream's proper end.
    Script script = Script::event_stream({kChatEvents[0], kChatEvents[1]});
    script.ending = Ending::cut_off;
    return script;
  });
  const auto response = post(codex_body("gpt-x", "what is in the repo", "ls -la in the repo", R"(,"stream":true)"));
  EXPECT_NE(response.error, "") << "the client must see that the body is incomplete";
  EXPECT_EQ(response.body.find("response.completed"), std::string::npos) << response.body;
  // Checked over HTTP/1.1 only. When an HTTP/2 stream is reset, data that the client has not read
  // yet may be discarded, so the last delta is not certain to be seen there.
  if (GetParam() == HttpVersion::http1) {
    EXPECT_NE(response.body.find(R"("delta":"lo")"), std::string::npos) << response.body;
  }
  EXPECT_TRUE(log_.wait_for("Stream mid-response disconnect (model=local-small elapsed="));
  // A stream that broke off is counted as a mid-stream error and must not be reported as complete
  // as well.
  EXPECT_EQ(log_.count("Stream complete"), 0U);
  EXPECT_TRUE(stats_contain(R"("stream_mid_errors":1,)"));
}

// A local attempt we chose that fails goes remote with the client's own
// Responses request, byte for byte, streamed and not, translated or native.
TEST_P(ResponsesTest, FastRoutedRequestFallsBackToRemoteWithTheClientsOwnRequest) {
  // The wording about the context size is what has this 400 reported as a context overflow in the
  // log, as the counts at the end require.
  const Script overflow = Script::json(400, R"({"error":{"message":"the request exceeds the available context size"}})");
  // The status says success, so the failure shows only when the body is read and translated.
  const Script garbled = Script::json(200, "<html>busy</html>");
  // `local_answer` has no effect where `local_reachable` is false; those entries fill it in only
  // because the struct needs a value.
  struct Case {
    std::string name;
    bool native;
    bool local_reachable;
    bool stream;
    Script local_answer;
  };
  // The long line is 6 + 4194304 bytes with its "data: " prefix, just over the 4194304 limit. The
  // last entry sends a comment line only, so the stream ends without any data. The log counts
  // after the loop are tied to this table: adding or changing an entry means adjusting them.
  const std::vector<Case> cases = {
      {"translated, context overflow, whole", false, true, false, overflow},
      {"translated, connect failure, whole", false, false, false, overflow},
      {"translated, answer that does not translate, whole", false, true, false, garbled},
      {"translated, context overflow, streamed", false, true, true, overflow},
      {"translated, connect failure, streamed", false, false, true, overflow},
      {"native, context overflow, streamed", true, true, true, overflow},
      // Unreadable before the client had a byte: nothing is lost by asking the remote side.
      {"translated, one JSON body for a stream", false, true, true, Script::json(200, kChatAnswer)},
      {"translated, data that is no JSON, streamed", false, true, true, Script::event_stream({"data: {\"id\n\n"})},
      {"translated, a first line over the limit, streamed", false, true, true,
       Script::event_stream({"data: " + std::string(4 * 1024 * 1024, 'a') + "\n\n"})},
      {"translated, no data before the end, streamed", false, true, true, Script::event_stream({": ping\n\n"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = c.native ? native_config() : responses_config();
    if (!c.local_reachable) config.llm.endpoint = unreachable_url("/v1/chat/completions");
    restart(config);
    // The remote server keeps its record over all entries, so this is the index of the request
    // that the current one will cause.
    const std::size_t remote_before = remote_.requests().size();
    local_.respond_with(c.local_answer);
    remote_.respond_with([&](const RecordedRequest&) {
      Script script = c.stream ? Script::event_stream(kRemoteEvents) : Script::json(200, kRemoteAnswer);
      // The header is set by the remote server alone, so finding it in the client's answer shows
      // which side the answer came from.
      script.headers.push_back({"x-ratelimit-remaining-tokens", "7"});
      return script;
    });
    const std::string body =
        codex_body("gpt-x", "what is in the repo", "ls -la in the repo", c.stream ? R"(,"stream":true)" : "");
    const auto response = post(body, {{"Authorization", "Bearer client-key"}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.stream ? joined(kRemoteEvents) : kRemoteAnswer);
    EXPECT_EQ(response.header("x-ratelimit-remaining-tokens"), "7");
    const auto sent = remote_.wait_for_request(remote_before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, "/v1/responses");
    EXPECT_EQ(sent->body, body) << "the remote side gets the client's own request";
    EXPECT_EQ(sent->headers.find("authorization"), "Bearer client-key");
  }
  EXPECT_TRUE(log_.wait_for("Stream complete (model=gpt-x elapsed="));
  // The two streamed overflows, one translated and one native. The overflow of the whole answer is
  // covered by the next count.
  EXPECT_EQ(log_.count("Context overflow \u2014 falling back to remote for model=gpt-x"), 2U);
  // One for each entry that is not streamed: overflow, connect failure and the answer that is no
  // JSON.
  EXPECT_EQ(log_.count("Fast routing (non-stream): local LLM unavailable"), 3U);
  EXPECT_EQ(log_.count("Failed to read local LLM response: answer not translatable (answer: not a JSON object)"), 1U);
  // The last four entries of the table, where the local server did answer with 200 but its stream
  // could not be used. Each of them also logs the reason, hence the same count on the next line.
  EXPECT_EQ(log_.count("Local LLM stream unreadable (model="), 4U);
  EXPECT_EQ(log_.count("Local LLM stream not translatable: chat stream: "), 4U);
}

// A chat-only local server whose streamed answer is no chat stream: the
// client's answer ends as failed, naming why, never as a silent success.
// The request named the local model, so nothing goes remote.
TEST_P(ResponsesTest, TranslatedStreamThatIsNoChatStreamEndsAsFailedNamingWhy) {
  // `cause` is used twice, in the error message that the client gets and in the log line, so both
  // have to give the same reason.
  struct Case {
    std::string name;
    Script answer;
    std::string cause;
    std::string said;  // text the client had before the failure
  };
  // All but the first entry start with kChatEvents[0], so the client already has "Hel" when the
  // stream goes wrong. The last entry ends there: its only chunk has a null finish reason and no
  // [DONE] follows. In the first entry nothing was sent before the failure, and the client still
  // gets a proper event stream.
  const std::vector<Case> cases = {
      {"one JSON body", Script::json(200, kChatAnswer), "the answer is one JSON body, not an event stream", ""},
      {"a line over 4 MiB", Script::event_stream({kChatEvents[0], "data: " + std::string(4 * 1024 * 1024, 'a')}),
       "a line longer than 4194304 bytes", "Hel"},
      {"data that is no JSON", Script::event_stream({kChatEvents[0], "data: <html>busy</html>\n\n"}),
       "an event whose data is not a JSON object", "Hel"},
      {"no [DONE] and no finish reason", Script::event_stream({kChatEvents[0]}),
       "it ended without [DONE] or a finish reason", "Hel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    local_.respond_with(c.answer);
    const auto response = post(R"({"model":"local-small","input":"please explain","stream":true})");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, "") << "the answer ends cleanly";
    EXPECT_EQ(response.header("content-type"), "text/event-stream");
    const auto names = event_names(response.body);
    // An assertion rather than an expectation, because front() and back() below must not be called
    // on an empty list.
    ASSERT_FALSE(names.empty()) << response.body;
    EXPECT_EQ(names.front(), "response.created");
    EXPECT_EQ(names.back(), "response.failed") << response.body;
    EXPECT_EQ(response.body.find("response.completed"), std::string::npos) << response.body;
    EXPECT_TRUE(numbered_in_order(response.body)) << response.body;
    // The last piece uses the delimiter x because its text contains a parenthesis followed by a
    // quote, which would end an ordinary raw string too early.
    EXPECT_NE(response.body.find(R"("error":{"code":"server_error","message":"The local model's answer could not be )"
                                 R"(read (chat stream: )" + c.cause + R"x()"})x"),
              std::string::npos)
        << response.body.substr(0, 2000);
    if (!c.said.empty()) {
      EXPECT_NE(response.body.find(R"("delta":")" + c.said + R"(")"), std::string::npos) << response.body;
    }
    EXPECT_TRUE(log_.wait_for("Local LLM stream not translatable, answer ended as failed: chat stream: " + c.cause));
  }
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

// Requests the local server cannot serve in full never go there, whichever
// model they name; the reason is logged at debug level.
TEST_P(ResponsesTest, StoredStateAndUntranslatableContentGoRemote) {
  // `reason` is the middle of the log line checked at the end of the loop, between "Responses
  // request " and ": not local".
  struct Case {
    std::string name;
    bool native;
    std::string body;
    std::string reason;  // in the debug line
  };
  // On its own this turn would be routed to the local server, so an entry that contains it and
  // still goes remote does so because of its other fields.
  const std::string shell = R"({"type":"message","role":"user","content":"ls -la in the repo"})";
  // The first entry uses the native local server: speaking Responses does not help, since the
  // earlier response is kept on the remote side. The entries that name the local model show that
  // even an explicit choice gives way here.
  const std::vector<Case> cases = {
      {"previous response", true,
       R"({"model":"gpt-x","previous_response_id":"resp_0","input":[)" + shell + "]}",
       "needs state only the remote side keeps (previous_response_id)"},
      {"previous response, named local", false,
       R"({"model":"local-small","previous_response_id":"resp_0","input":[)" + shell + "]}",
       "needs state only the remote side keeps (previous_response_id)"},
      {"conversation", false, R"({"model":"gpt-x","conversation":"conv_1","input":[)" + shell + "]}",
       "needs state only the remote side keeps (conversation)"},
      {"input file", false,
       R"({"model":"gpt-x","input":[{"role":"user","content":[{"type":"input_file","file_id":"file-1"},)"
       R"({"type":"input_text","text":"ls -la in the repo"}]}]})",
       "does not translate to chat completions (input.0: content part input_file)"},
      {"input file, named local", false,
       R"({"model":"local-small","input":[{"role":"user","content":[{"type":"input_file","file_id":"file-1"},)"
       R"({"type":"input_text","text":"ls -la"}]}]})",
       "does not translate to chat completions (input.0: content part input_file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart(c.native ? native_config() : responses_config());
    const std::size_t before = remote_.requests().size();
    remote_.respond_with(Script::json(200, kRemoteAnswer));
    const auto response = post(c.body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kRemoteAnswer);
    const auto sent = remote_.wait_for_request(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, "/v1/responses");
    // Nothing is rewritten on the way, so a request that names "local-small" reaches the remote
    // server under that name.
    EXPECT_EQ(sent->body, c.body);
    EXPECT_TRUE(log_.wait_for("Responses request " + c.reason + ": not local"));
  }
  // These two hold for the whole table: no entry may so much as connect to the local server or be
  // announced as fast routed.
  EXPECT_EQ(local_.connections_accepted(), 0U);
  EXPECT_EQ(log_.count("Fast routing"), 0U);
}

TEST_P(ResponsesTest, ExplicitLocalRequestIsTranslatedAndGetsNoFallback) {
  local_.respond_with(Script::json(200, kChatAnswer));
  // The custom tool has to be declared here, because kTranslatedAnswer expects the call to
  // apply_patch to come back in custom form.
  const std::string body =
      R"({"model":"local-small","input":"please explain","tools":[{"type":"custom","name":"apply_patch"}],)"
      R"("max_output_tokens":64})";
  const auto answered = post(body, {{"Authorization", "Bearer secret"}});
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, kTranslatedAnswer);
  const auto sent = local_.wait_for_request();
  ASSERT_TRUE(sent);
  // The plain string input becomes one user message, "max_output_tokens" becomes "max_tokens", and
  // the free-form tool becomes a function with a single required string named "input". Optional
  // fields that the client left out, such as the tool's description, are not made up.
  EXPECT_EQ(sent->body,
            R"({"model":"local-small","messages":[{"role":"user","content":"please explain"}],"tools":[)"
            R"({"type":"function","function":{"name":"apply_patch","parameters":{"type":"object","properties":)"
            R"({"input":{"type":"string"}},"required":["input"]}}}],"max_tokens":64})");

  auto config = responses_config();
  // Second half: the same request with the local server out of reach. The client asked for this
  // model by name, so it gets an error instead of an answer from another one.
  config.llm.endpoint = unreachable_url("/v1/chat/completions");
  restart(config);
  const auto failed = post(body);
  EXPECT_EQ(failed.status, 502);
  // Only the beginning and the end of the body are compared. The text between them describes the
  // connection failure and contains a port that changes from run to run.
  EXPECT_TRUE(failed.body.starts_with(R"({"error":{"message":"Upstream error: Failed to call local LLM: )"))
      << failed.body;
  EXPECT_TRUE(failed.body.ends_with(R"(","type":"server_error","param":null,"code":"UPSTREAM_ERROR"}})"))
      << failed.body;
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

TEST_P(ResponsesTest, BypassSkipsLocalRoutingAndIsCountedAsBypass) {
  restart(native_config());
  remote_.respond_with(Script::json(200, kRemoteAnswer));
  // Both the model name and the text "ls -la" would lead to the local server, so only the header
  // can be what sends this request to the remote side.
  const auto response = post(R"({"model":"local-small","input":"ls -la"})", {{"X-Keelgard-Bypass", "true"}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(local_.connections_accepted(), 0U);
  // A bypassed request is counted under bypass_requests instead of requests, not in both, while
  // its tokens still go into the remote totals.
  EXPECT_TRUE(stats_contain(R"("remote":{"bypass_requests":1,"input_tokens":40,"output_tokens":6,"requests":0)"));
}

TEST_P(ResponsesTest, RemoteStreamReachesTheClientByteForByteAndItsUsageIsCounted) {
  remote_.respond_with([](const RecordedRequest&) {
    // The completed event is split between the second and third chunk, inside "sequence_number".
    // Its usage can be counted only if the line is put back together, while the client must still
    // get the original bytes.
    Script script = Script::event_stream(kRemoteEvents, std::chrono::milliseconds(20));
    script.headers.push_back({"x-ratelimit-remaining-requests", "98"});
    return script;
  });
  const std::string body = R"({"model":"gpt-x","input":"please explain this function","stream":true})";
  const auto response = post(body, {{"Authorization", "Bearer client-token"}});

  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.body, joined(kRemoteEvents));
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  EXPECT_EQ(response.header("x-ratelimit-remaining-requests"), "98");
  const auto sent = remote_.wait_for_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, body) << "a Responses stream needs no usage option added";

  ASSERT_TRUE(log_.wait_for("Stream complete (model=gpt-x elapsed="));
  // The usage comes from the response.completed event. The first event has a null usage, which
  // must neither count nor disturb the totals.
  EXPECT_TRUE(stats_contain(R"("stream_input_tokens":40,"stream_mid_errors":0,"stream_output_tokens":6,)"
                            R"("stream_requests":1)"));
  EXPECT_TRUE(stats_contain(R"("gpt-x":{"input_tokens":40,"output_tokens":6,"rate_limits":)"
                            R"({"x-ratelimit-remaining-requests":"98"},"requests":0,"stream_requests":1)"));
}

// Every test above runs twice, as ".../Http1" and ".../Http2". Both use unencrypted connections;
// HTTP/2 starts directly, without an upgrade from HTTP/1.1. GoogleTest accepts only letters,
// digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(Protocols, ResponsesTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace keelgard::testing
