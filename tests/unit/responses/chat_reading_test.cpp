// A Responses request for a local server that speaks only chat completions:
// read once by the reader and once as chat, however many attempt bodies,
// local-only checks and answers follow; and the chat request of a cut is the
// one the cut itself would translate to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialects/responses/request_writer.hpp"
#include "dialects/responses/responses_dialect.hpp"
#include "routing/plan.hpp"
#include "translate/chat_request_from_responses.hpp"

namespace keelgard::dialects::responses {
namespace {

constexpr const char* kLocalModel = "local-7b";

// Items: an old turn with a call, its output and a tool declared along the
// way, then the last turn, whose reply's call joins the reply.
const std::string kBody =
    R"({"model":"MODEL","stream":STREAM,"instructions":"be brief","tools":[{"type":"function","name":"shell"}],)"
    R"("input":[{"role":"user","content":"read the old notes please"},)"
    R"({"type":"additional_tools","tools":[{"type":"function","name":"notes"}]},)"
    R"({"type":"function_call","call_id":"c1","name":"notes","arguments":"{}"},)"
    R"({"type":"function_call_output","call_id":"c1","output":"OLD NOTES"},)"
    R"({"role":"assistant","content":"done"},)"
    R"({"role":"user","content":"list the files here"},)"
    R"({"role":"assistant","content":"looking"},)"
    R"({"type":"function_call","call_id":"c2","name":"shell","arguments":"{\"cmd\":\"ls\"}"}]})";

std::string body_for(std::string_view model, bool stream) {
  std::string body = kBody;
  body.replace(body.find("MODEL"), 5, model);
  body.replace(body.find("STREAM"), 6, stream ? "true" : "false");
  return body;
}

config::Config chat_only_local() {
  config::Config config;
  config.llm.model = kLocalModel;
  config.llm.endpoint = "http://127.0.0.1:8081/v1/chat/completions";
  config.llm.max_context = 667;  // 1,000 bytes: the last turn fits, the old one does not
  config.server.upstream_url = "https://catch-all.example/v1";
  return config;
}

struct Case {
  const char* name;
  const char* model;
  bool stream;
  bool cut;  // the plan keeps only some items
};

class ResponsesChatReading : public ::testing::TestWithParam<Case> {};

TEST_P(ResponsesChatReading, ParsesTheRequestTwiceAtMost) {
  const Case& c = GetParam();
  const config::Config config = chat_only_local();
  WorkerReaders readers;
  http::Request request;
  request.method = "POST";
  request.body = body_for(c.model, c.stream);
  auto dialect = read_request(request, readers);
  ASSERT_TRUE(dialect.has_value()) << dialect.error().message;
  Dialect& read = **dialect;

  read.read_as_chat_if_wanted(config);
  const routing::Plan plan = routing::plan_route(config, read.routing_view());
  ASSERT_TRUE(plan.first.is_local());
  ASSERT_TRUE(plan.first.body.translated_to_chat);
  EXPECT_EQ(plan.first.body.kept.has_value(), c.cut);

  // Every body an attempt may send, a guard asking whether it can stay
  // local, and the answer written back.
  const std::string sent = read.request_body(plan.first.body, c.stream);
  EXPECT_EQ(read.request_body(plan.first.body, c.stream), sent);
  if (plan.fallback) EXPECT_FALSE(read.request_body(plan.fallback->body, c.stream).empty());
  read.read_as_chat_if_wanted(config, true);
  const auto answer = read.answer_body(
      plan.first, 200,
      R"({"id":"x","object":"chat.completion","created":1,"model":"local-7b","choices":[{"index":0,)"
      R"("message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})");
  EXPECT_TRUE(answer.has_value());

  EXPECT_EQ(readers.chat_translator.parses(), 1U) << "the reader's parse and one translation, nothing more";

  // The same bytes as translating the cut on its own.
  const auto cut_alone = read_responses_request(request.body);
  ASSERT_TRUE(cut_alone.has_value());
  const std::string cut_body = write_request(request.body, *cut_alone, routing::BodyOverrides{.kept = plan.first.body.kept});
  const auto expected = translate::chat_request_from_responses(cut_body, plan.first.body.model.value_or(c.model));
  ASSERT_TRUE(expected.has_value()) << expected.error().reason;
  EXPECT_EQ(sent, expected->body);
}

INSTANTIATE_TEST_SUITE_P(Requests, ResponsesChatReading,
                         ::testing::Values(Case{"explicit_local_whole", kLocalModel, false, false},
                                           Case{"explicit_local_streamed", kLocalModel, true, false},
                                           Case{"fast_routed_cut_whole", "gpt-x", false, true},
                                           Case{"fast_routed_cut_streamed", "gpt-x", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request that must go remote is never read as chat at all.
TEST(ResponsesChatReading, NotReadForARequestThatGoesRemote) {
  WorkerReaders readers;
  http::Request request;
  request.method = "POST";
  request.body = body_for("gpt-x", false);
  request.body.replace(request.body.find("list the files here"), 19, "why does this crash");
  auto dialect = read_request(request, readers);
  ASSERT_TRUE(dialect.has_value());
  (*dialect)->read_as_chat_if_wanted(chat_only_local());
  EXPECT_FALSE(routing::plan_route(chat_only_local(), (*dialect)->routing_view()).first.is_local());
  EXPECT_EQ(readers.chat_translator.parses(), 0U);
}

}  // namespace
}  // namespace keelgard::dialects::responses
