// The secret guard end to end: the real service between a test client and
// fake local and remote servers, in every dialect, whole and streamed, over
// HTTP/1.1 and HTTP/2. The keys below have the shape of AWS keys and were
// made up for these tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

const std::string kAccessKey = "AKIAZ7QX2M4K9PLT3VRW";
const std::string kSecretKey = "q8Vd2+Lr7sKp0TzY/mN4bXw1eHc6JfGa9RuQiS3o";
const std::string kAccessPlaceholder = "KEELGARD_SECRET_aws_access_key_1";
const std::string kSecretPlaceholder = "KEELGARD_SECRET_aws_secret_key_1";

// A tool result of `cat ~/.aws/credentials`, as it stands inside a JSON string.
const std::string kToolOutput =
    "[default]\\naws_access_key_id = " + kAccessKey + "\\naws_secret_access_key = " + kSecretKey + "\\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What the client must get for an answer that echoes the placeholders.
std::string with_originals(std::string text) {
  return replaced(replaced(std::move(text), kAccessPlaceholder, kAccessKey), kSecretPlaceholder, kSecretKey);
}

struct Dialect {
  std::string name;
  std::string path;
  std::string (*request)(const std::string& model, bool stream);
  std::string whole_answer;
  // Chunks of an event stream; placeholders come cut between chunks and
  // inside escaped tool-call arguments.
  std::vector<std::string> events;
  std::string error_code_is;  // how its refusal names the secret error
};

std::string stream_member(bool stream) { return stream ? R"(,"stream":true)" : ""; }

const std::vector<Dialect>& dialects() {
  static const std::vector<Dialect> all = {
      {"chat", "/v1/chat/completions",
       [](const std::string& model, bool stream) {
         return R"({"model":")" + model + R"(","messages":[{"role":"user","content":"check my setup"},)"
                R"({"role":"tool","tool_call_id":"c1","content":")" + kToolOutput + R"("}])" +
                stream_member(stream) + "}";
       },
       R"({"id":"c2","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":)"
       R"("Your key is KEELGARD_SECRET_aws_access_key_1.","tool_calls":[{"id":"call_9","type":"function","function":)"
       R"({"name":"bash","arguments":"{\"cmd\":\"aws configure set aws_secret_access_key )"
       R"(KEELGARD_SECRET_aws_secret_key_1\"}"}}]},"finish_reason":"tool_calls"}],)"
       R"("usage":{"prompt_tokens":9,"completion_tokens":4,"total_tokens":13}})",
       {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Your key is KEELGARD_SEC",
        "RET_aws_access_key_1.\"}}]}\n\n",
        "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":"
        "\"{\\\"cmd\\\":\\\"aws configure set aws_secret_access_key KEELGARD_SECRET_aws_secret_k",
        "ey_1\\\"}\"}}]}}]}\n\n",
        "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":4}}\n\ndata: [DONE]\n\n"},
       R"({"error":{"code":"secret_detected","message":"Secret detected by rule aws_access_key in messages.1;)"},
      {"messages", "/v1/messages",
       [](const std::string& model, bool stream) {
         return R"({"model":")" + model + R"(","max_tokens":64,"messages":[{"role":"user","content":"check"},)"
                R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"bash","input":{"cmd":"cat"}}]},)"
                R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":")" +
                kToolOutput + R"("}]}])" + stream_member(stream) + "}";
       },
       R"({"id":"msg_2","type":"message","role":"assistant","content":[{"type":"text","text":)"
       R"("Your key is KEELGARD_SECRET_aws_access_key_1."},{"type":"tool_use","id":"t2","name":"bash","input":)"
       R"({"cmd":"aws configure set aws_secret_access_key KEELGARD_SECRET_aws_secret_key_1"}}],)"
       R"("usage":{"input_tokens":9,"output_tokens":4}})",
       {"event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
        "\"text_delta\",\"text\":\"Your key is KEELGARD_",
        "SECRET_aws_access_key_1.\"}}\n\n",
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":"
        "\"input_json_delta\",\"partial_json\":\"{\\\"cmd\\\":\\\"aws configure set aws_secret_access_key "
        "KEELGARD_SECRET_aws_secret_key_1\\\"}\"}}\n\n",
        "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{},\"usage\":{\"output_tokens\":4}}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"},
       R"({"type":"error","error":{"type":"secret_detected","message":"Secret detected by rule aws_access_key in messages.2;)"},
      {"responses", "/v1/responses",
       [](const std::string& model, bool stream) {
         return R"({"model":")" + model + R"(","input":[{"role":"user","content":"check"},)"
                R"({"type":"function_call","call_id":"f1","name":"bash","arguments":"{}"},)"
                R"({"type":"function_call_output","call_id":"f1","output":")" + kToolOutput + R"("}])" +
                stream_member(stream) + "}";
       },
       R"({"id":"resp_2","object":"response","status":"completed","output":[{"type":"message","role":"assistant",)"
       R"("content":[{"type":"output_text","text":"Your key is KEELGARD_SECRET_aws_access_key_1."}]},)"
       R"({"type":"function_call","call_id":"f2","name":"bash","arguments":)"
       R"("{\"cmd\":\"aws configure set aws_secret_access_key KEELGARD_SECRET_aws_secret_key_1\"}"}],)"
       R"("usage":{"input_tokens":9,"output_tokens":4,"total_tokens":13}})",
       {"event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":"
        "\"Your key is K",
        "EELGARD_SECRET_aws_access_key_1.\"}\n\n",
        "event: response.function_call_arguments.delta\ndata: {\"type\":\"response.function_call_arguments.delta\","
        "\"delta\":\"{\\\"cmd\\\":\\\"aws configure set aws_secret_access_key KEELGARD_SECRET_aws_secret_key_1\\\"}\"}\n\n",
        "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"usage\":"
        "{\"input_tokens\":9,\"output_tokens\":4,\"total_tokens\":13}}}\n\n"},
       R"({"error":{"message":"Secret detected by rule aws_access_key in input.2;)"},
  };
  return all;
}

class GuardTest : public ChatServiceTest {
 protected:
  // Every dialect has a remote catch-all and a local endpoint; nothing is
  // fast-routed, so a request goes remote unless the guard keeps it local.
  config::Config guard_config(const std::string& action) {
    auto config = configure();
    config.routing.fast_local_intents.clear();
    config.llm.messages_endpoint = local_.url("/v1/messages");
    config.llm.responses_endpoint = local_.url("/v1/responses");
    config.server.messages_upstream_url = remote_.url("/v1");
    config.guard.default_action = action;
    return config;
  }

  FetchResponse post(const Dialect& dialect, const std::string& body, const std::string& path = "") {
    return service_->get(path.empty() ? dialect.path : path, GetParam(), {{"Content-Type", "application/json"}},
                         "POST", body);
  }

  static void expect_no_secret(const std::string& sent) {
    EXPECT_EQ(sent.find(kAccessKey), std::string::npos) << sent;
    EXPECT_EQ(sent.find(kSecretKey), std::string::npos) << sent;
    // Not even a piece of one.
    EXPECT_EQ(sent.find(kAccessKey.substr(4, 10)), std::string::npos) << sent;
    EXPECT_EQ(sent.find(kSecretKey.substr(0, 12)), std::string::npos) << sent;
  }
};

TEST_P(GuardTest, RemoteGetsPlaceholdersAndTheClientGetsItsValuesBackWholeAndStreamed) {
  restart(guard_config("redact"));
  EXPECT_EQ(stats().find("\"guard\""), std::string::npos) << "a fresh /stats has no guard member";
  std::size_t index = 0;
  for (const Dialect& dialect : dialects()) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(dialect.name + (stream ? " streamed" : " whole"));
      remote_.respond_with(stream ? Script::event_stream(dialect.events) : Script::json(200, dialect.whole_answer));
      const auto response = post(dialect, dialect.request("gpt-remote", stream));
      ASSERT_EQ(response.status, 200) << response.body;
      const auto sent = remote_.wait_for_request(index++);
      ASSERT_TRUE(sent);
      expect_no_secret(sent->body);
      EXPECT_NE(sent->body.find(kAccessPlaceholder), std::string::npos) << sent->body;
      EXPECT_NE(sent->body.find(kSecretPlaceholder), std::string::npos) << sent->body;
      const std::string answer = stream ? joined(dialect.events) : dialect.whole_answer;
      EXPECT_EQ(response.body, with_originals(answer));
      EXPECT_NE(response.body.find("aws_secret_access_key " + kSecretKey), std::string::npos);
    }
  }
  EXPECT_NE(stats().find(R"("guard":{"aws_access_key":{"redact":6},"aws_secret_key":{"redact":6}})"),
            std::string::npos)
      << stats();
  EXPECT_GE(log_.count("Secret found: rule=aws_access_key action=redact dialect=messages message=messages.2 hash="), 2U);
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.message.find(kAccessKey.substr(4, 8)), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(kSecretKey.substr(0, 8)), std::string::npos) << line.message;
  }
}

// A model's text arrives in small events; a placeholder may be cut between
// two of them, and comes back whole in the later one.
TEST_P(GuardTest, APlaceholderSplitAcrossTwoEventsComesBackInTheLaterEvent) {
  restart(guard_config("redact"));
  struct Case {
    std::size_t dialect;
    std::string (*event)(const std::string& text);
  };
  const std::vector<Case> cases = {
      {0, [](const std::string& text) {
         return R"(data: {"choices":[{"index":0,"delta":{"content":")" + text + R"("}}]})" + std::string("\n\n");
       }},
      {1, [](const std::string& text) {
         return "event: content_block_delta\ndata: " R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                text + R"("}})" + std::string("\n\n");
       }},
      {2, [](const std::string& text) {
         return "event: response.output_text.delta\ndata: " R"({"type":"response.output_text.delta","delta":")" + text +
                R"(","sequence_number":3})" + std::string("\n\n");
       }},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    const Dialect& dialect = dialects()[c.dialect];
    remote_.respond_with(Script::event_stream({c.event("Your key is KEELGARD_SECRET_aws_acc"), c.event("ess_key_1 now.")}));
    const auto response = post(dialect, dialect.request("gpt-remote", true));
    ASSERT_EQ(response.status, 200) << dialect.name;
    ASSERT_TRUE(remote_.wait_for_request(index++));
    EXPECT_EQ(response.body, c.event("Your key is ") + c.event(kAccessKey + " now.")) << dialect.name;
  }
}

TEST_P(GuardTest, BlockedRequestIsRefusedInItsDialectsShapeAndNothingIsSent) {
  restart(guard_config("block"));
  for (const Dialect& dialect : dialects()) {
    for (const bool stream : {false, true}) {
      const auto response = post(dialect, dialect.request("gpt-remote", stream));
      EXPECT_EQ(response.status, 403) << dialect.name;
      EXPECT_TRUE(response.body.starts_with(dialect.error_code_is)) << response.body;
      EXPECT_NE(response.body.find("secret_detected"), std::string::npos) << response.body;
      expect_no_secret(response.body);
    }
  }
  EXPECT_EQ(remote_.connections_accepted() + local_.connections_accepted(), 0U);
  EXPECT_NE(stats().find(R"("guard":{"aws_access_key":{"block":6},"aws_secret_key":{"block":6}})"),
            std::string::npos)
      << stats();
}

TEST_P(GuardTest, LocalActionKeepsTheRequestOnTheMachineOrRefusesIt) {
  restart(guard_config("local"));
  std::size_t index = 0;
  for (const Dialect& dialect : dialects()) {
    local_.respond_with(Script::json(200, dialect.whole_answer));
    const auto response = post(dialect, dialect.request("gpt-remote", false));
    EXPECT_EQ(response.status, 200) << dialect.name << " " << response.body;
    const auto sent = local_.wait_for_request(index++);
    ASSERT_TRUE(sent) << dialect.name;
    EXPECT_NE(sent->body.find(kAccessKey), std::string::npos) << "the local server gets the request as sent";
  }
  EXPECT_EQ(remote_.connections_accepted(), 0U);

  // Without a local endpoint for its dialect the request goes nowhere.
  auto config = guard_config("local");
  config.llm.messages_endpoint.reset();
  restart(config);
  const Dialect& messages = dialects()[1];
  const auto refused = post(messages, messages.request("gpt-remote", false));
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("no local server can take this request"), std::string::npos) << refused.body;
  EXPECT_EQ(remote_.connections_accepted(), 0U);
}

TEST_P(GuardTest, RequestsToTheLocalServerAreScannedOnlyOnRequest) {
  for (const bool scan_local : {false, true}) {
    auto config = guard_config("block");
    config.guard.scan_local = scan_local;
    restart(config);
    local_.respond_with(Script::json(200, dialects()[0].whole_answer));
    const auto response = post(dialects()[0], dialects()[0].request(kLocalModel, false));
    EXPECT_EQ(response.status, scan_local ? 403 : 200) << response.body;
  }
}

TEST_P(GuardTest, DisabledGuardAndAllowedValuesLetTheRequestThroughUnchanged) {
  auto disabled = guard_config("block");
  disabled.guard.enabled = false;
  auto allowed = guard_config("block");
  allowed.guard.allow = {kAccessKey, "/q8Vd2.*/"};
  std::size_t index = 0;
  for (const auto& config : {disabled, allowed}) {
    restart(config);
    // Messages bodies go on as the client's own bytes.
    const Dialect& messages = dialects()[1];
    remote_.respond_with(Script::json(200, messages.whole_answer));
    const std::string body = messages.request("gpt-remote", false);
    const auto response = post(messages, body);
    EXPECT_EQ(response.status, 200);
    const auto sent = remote_.wait_for_request(index++);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, body);
  }
  EXPECT_EQ(stats().find("\"guard\""), std::string::npos);
}

TEST_P(GuardTest, PassThroughBodyWithAPrivateKeyIsRefusedBeforeTheUpstreamGetsAByte) {
  restart(guard_config("redact"));
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB"
                          "\\nAAAAMwAAAAtzc2gtZWQyNTUxOQAAACB7Kp2Xq9\\n-----END OPENSSH PRIVATE KEY-----";
  const std::string body = R"({"model":"text-embedding-3-small","input":"deploy key: )" + key + R"("})";
  const auto response = post(dialects()[0], body, "/v1/embeddings");
  EXPECT_EQ(response.status, 403);
  EXPECT_NE(response.body.find(R"("code":"secret_detected")"), std::string::npos) << response.body;
  EXPECT_NE(response.body.find("rule private_key in input"), std::string::npos) << response.body;
  EXPECT_EQ(remote_.connections_accepted(), 0U);
  EXPECT_EQ(remote_.request_body_bytes_received(), 0U);

  // The same body without the key passes as it came.
  remote_.respond_with(Script::json(200, R"({"data":[]})"));
  const std::string clean = R"({"model":"text-embedding-3-small","input":"deploy key: none"})";
  EXPECT_EQ(post(dialects()[0], clean, "/v1/embeddings").status, 200);
  const auto sent = remote_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, clean);
}

INSTANTIATE_TEST_SUITE_P(Protocols, GuardTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace keelgard::testing
