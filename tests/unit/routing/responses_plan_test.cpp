// The routing plan of a Responses request: the local server's Responses
// endpoint, or its chat endpoint for a request that translates to chat, or
// none; requests that need stored state go remote; upstreams that speak
// Responses, ending at the catch-all.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local_model.hpp"

#include "routing/plan.hpp"

namespace keelgard::routing {
namespace {

using types::Intent;
using types::MessageRole;

const std::string kChatEndpoint = "http://127.0.0.1:8081/v1/chat/completions";
const std::string kResponsesEndpoint = "http://127.0.0.1:8081/v1/responses";

config::Config responses_config(std::optional<std::string> responses_endpoint) {
  config::Config config;
  config.llm.model = kLocalModel;
  config.llm.endpoint = kChatEndpoint;
  config.llm.responses_endpoint = std::move(responses_endpoint);
  config.llm.max_context = 1000;  // budget 750: 1,500 bytes
  config.server.upstream_url = "https://catch-all.example/v1";
  config::UpstreamConfig chat_only{"chat-only", "https://chat-only.example/v1", "sk-chat", std::nullopt, {"gpt-x"}};
  config::UpstreamConfig responses{"openai", "https://openai.example/v1", "sk-openai", std::nullopt, {"gpt-x"}};
  responses.protocols = {"responses"};
  config.upstreams = {chat_only, responses};
  return config;
}

struct ResponsesCase {
  std::string name;
  std::optional<std::string> responses_endpoint;
  std::string model;
  Intent intent;
  bool translates;    // what the request's translation check answers
  bool remote_state;  // it refers to a stored response
  bool bypass = false;
  std::uint64_t pinned_size = 600;  // the instructions
  // the plan
  std::optional<std::string> local_url;  // of the first attempt, when local
  bool translated = false;
  std::optional<std::vector<std::size_t>> kept;
  std::optional<std::string> remote_url;  // of the remote attempt (first or fallback)
  bool translation_checked = false;
};

class ResponsesPlan : public ::testing::TestWithParam<ResponsesCase> {};

TEST_P(ResponsesPlan, GoesLocalNativelyTranslatedOrNotAtAll) {
  const ResponsesCase& c = GetParam();
  // A developer message, a call and its output after a user turn, then the
  // last user turn: with the instructions, the developer message and the
  // last two items fit the budget; the call and output with their turn do
  // not, and a cut never opens with an output.
  const std::vector<intent::SizedMessage> items = {{MessageRole::System, 100},
                                                   {MessageRole::User, 100},
                                                   {MessageRole::Assistant, 300},
                                                   {MessageRole::Tool, 300},
                                                   {MessageRole::User, 100}};
  RoutingView view{.model = c.model,
                   .bypass = c.bypass,
                   .classification = {c.intent, 0.9F, "test"},
                   .conversation = items,
                   .pinned_size = c.pinned_size,
                   .protocol = config::Protocol::responses,
                   .remote_state = c.remote_state};
  const config::Config config = responses_config(c.responses_endpoint);
  // As the request path does: the request is read as chat only when that
  // decides the plan.
  const bool checked = wants_chat_reading(config, view);
  if (checked) view.reads_as_chat = c.translates;
  const Plan plan = plan_route(config, view);

  if (c.local_url) {
    ASSERT_TRUE(plan.first.is_local());
    EXPECT_EQ(std::get<LocalEndpoint>(plan.first.target).url, *c.local_url);
    EXPECT_EQ(plan.first.body.translated_to_chat, c.translated);
    EXPECT_EQ(plan.first.body.kept, c.kept);
  } else {
    EXPECT_FALSE(plan.first.is_local());
  }
  const Attempt* remote = plan.first.is_local() ? (plan.fallback ? &*plan.fallback : nullptr) : &plan.first;
  if (c.remote_url) {
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(std::get<config::UpstreamSelection>(remote->target).url, *c.remote_url);
    EXPECT_FALSE(remote->body.translated_to_chat) << "the remote side gets the client's own request";
    EXPECT_EQ(remote->body.kept, std::nullopt);
  } else {
    EXPECT_EQ(remote, nullptr);
  }
  EXPECT_EQ(checked, c.translation_checked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponsesPlan,
    ::testing::Values(
        ResponsesCase{.name = "native_endpoint_fast_local",
                      .responses_endpoint = kResponsesEndpoint, .model = "gpt-x", .intent = Intent::Shell,
                      .translates = false, .remote_state = false,
                      .local_url = kResponsesEndpoint, .translated = false, .kept = std::vector<std::size_t>{0, 4},
                      .remote_url = "https://openai.example/v1"},
        ResponsesCase{.name = "chat_only_local_server_fast_local_translated",
                      .responses_endpoint = std::nullopt, .model = "gpt-x", .intent = Intent::Shell,
                      .translates = true, .remote_state = false,
                      .local_url = kChatEndpoint, .translated = true, .kept = std::vector<std::size_t>{0, 4},
                      .remote_url = "https://openai.example/v1", .translation_checked = true},
        ResponsesCase{.name = "instructions_filling_the_budget_leave_no_turn_and_stay_remote",
                      .responses_endpoint = kResponsesEndpoint, .model = "gpt-x", .intent = Intent::Shell,
                      .translates = true, .remote_state = false, .pinned_size = 1500,
                      .local_url = std::nullopt, .remote_url = "https://openai.example/v1"},
        ResponsesCase{.name = "untranslatable_request_stays_remote",
                      .responses_endpoint = std::nullopt, .model = "gpt-x", .intent = Intent::Shell,
                      .translates = false, .remote_state = false,
                      .local_url = std::nullopt, .remote_url = "https://openai.example/v1", .translation_checked = true},
        ResponsesCase{.name = "not_eligible_never_checks_translation",
                      .responses_endpoint = std::nullopt, .model = "gpt-x", .intent = Intent::Debug,
                      .translates = true, .remote_state = false,
                      .local_url = std::nullopt, .remote_url = "https://openai.example/v1"},
        ResponsesCase{.name = "explicit_local_translated_whole",
                      .responses_endpoint = std::nullopt, .model = kLocalModel, .intent = Intent::Debug,
                      .translates = true, .remote_state = false,
                      .local_url = kChatEndpoint, .translated = true, .kept = std::nullopt,
                      .remote_url = std::nullopt, .translation_checked = true},
        ResponsesCase{.name = "explicit_local_untranslatable_resolved_remotely",
                      .responses_endpoint = std::nullopt, .model = kLocalModel, .intent = Intent::Debug,
                      .translates = false, .remote_state = false,
                      .local_url = std::nullopt, .remote_url = "https://catch-all.example/v1", .translation_checked = true},
        ResponsesCase{.name = "stored_state_goes_remote_even_named_local",
                      .responses_endpoint = kResponsesEndpoint, .model = kLocalModel, .intent = Intent::Shell,
                      .translates = true, .remote_state = true,
                      .local_url = std::nullopt, .remote_url = "https://catch-all.example/v1"},
        ResponsesCase{.name = "stored_state_never_translated",
                      .responses_endpoint = std::nullopt, .model = "gpt-x", .intent = Intent::Shell,
                      .translates = true, .remote_state = true,
                      .local_url = std::nullopt, .remote_url = "https://openai.example/v1"},
        ResponsesCase{.name = "bypass_goes_straight_to_the_responses_upstream",
                      .responses_endpoint = kResponsesEndpoint, .model = kLocalModel, .intent = Intent::Shell,
                      .translates = true, .remote_state = false, .bypass = true,
                      .local_url = std::nullopt, .remote_url = "https://catch-all.example/v1"},
        ResponsesCase{.name = "unknown_model_at_the_catch_all",
                      .responses_endpoint = std::nullopt, .model = "mystery", .intent = Intent::Debug,
                      .translates = true, .remote_state = false,
                      .local_url = std::nullopt, .remote_url = "https://catch-all.example/v1"}),
    [](const auto& info) { return info.param.name; });

// A translated stream is read up to its first event before the client gets a
// byte, so one unreadable from its start can still go remote; a native
// stream reaches the client as it comes, and cannot.
TEST(ResponsesStreamPlan, OnlyATranslatedStreamFallsBackWhenUnreadable) {
  const std::vector<intent::SizedMessage> items = {{MessageRole::User, 100}};
  for (const bool native : {false, true}) {
    SCOPED_TRACE(native ? "native" : "translated");
    const RoutingView view{.model = "gpt-x",
                           .stream = true,
                           .classification = {Intent::Shell, 0.9F, "test"},
                           .conversation = items,
                           .pinned_size = 600,
                           .protocol = config::Protocol::responses,
                           .reads_as_chat = true};
    const Plan plan = plan_route(responses_config(native ? std::optional(kResponsesEndpoint) : std::nullopt), view);
    ASSERT_TRUE(plan.first.is_local());
    ASSERT_TRUE(plan.fallback.has_value());
    EXPECT_EQ(plan.first.body.translated_to_chat, !native);
    EXPECT_EQ(plan.first.falls_back.covers(Failure::read), !native);
    EXPECT_TRUE(plan.first.falls_back.covers(Failure::send));
  }
}

}  // namespace
}  // namespace keelgard::routing
