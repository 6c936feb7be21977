// The routing plan of a Messages request: the local server's Messages
// endpoint or none, upstreams that speak Messages, and pinned system text
// taking its share of the local budget.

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

// Both upstreams list the same model, the chat one first, so a lookup by model name alone would
// stop at the wrong one. The two catch-all URLs differ for the same reason. Passing no endpoint
// leaves the local server with only its chat endpoint.
config::Config messages_config(std::optional<std::string> messages_endpoint) {
  config::Config config;
  config.llm.model = kLocalModel;
  config.llm.endpoint = "http://127.0.0.1:9/v1/chat/completions";
  config.llm.messages_endpoint = std::move(messages_endpoint);
  config.llm.max_context = 1000;  // budget 750: 1,500 bytes
  config.server.upstream_url = "https://chat.example/v1";
  config.server.messages_upstream_url = "https://messages.example/v1";
  config::UpstreamConfig chat{"chat", "https://chat-keyed.example/v1", "sk-chat", std::nullopt, {"claude-x"}};
  config::UpstreamConfig messages{"anthropic", "https://anthropic.example/v1", "sk-ant", std::nullopt, {"claude-x"}};
  // Set on this upstream alone; the chat one keeps the default protocols and must be passed over
  // for a Messages request.
  messages.protocols = {"messages"};
  config.upstreams = {chat, messages};
  return config;
}

// One row: a request and the configured endpoint, then what the plan must hold. An absent
// `local_url` means the first attempt has to be remote.
struct MessagesCase {
  std::string name;
  std::optional<std::string> messages_endpoint;
  std::string model;
  Intent intent;
  // Bytes taken from the 1,500 before any turn is fitted.
  std::uint64_t pinned_size;
  // the plan
  std::optional<std::string> local_url;  // of the first attempt, when local
  std::string remote_url;                // of the remote attempt (first or fallback)
  // Compared only when the first attempt is local; absent then means the conversation goes out
  // uncut.
  std::optional<std::vector<std::size_t>> kept;
};

class MessagesPlan : public ::testing::TestWithParam<MessagesCase> {};

// Checks the local side first, then whichever attempt is remote, so one body serves plans with one
// attempt and with two.
TEST_P(MessagesPlan, GoesWhereTheDialectIsServed) {
  const MessagesCase& c = GetParam();
  // Two 100-byte turns: 600 bytes with their overhead, of 1,500.
  const std::vector<intent::SizedMessage> items = {{MessageRole::User, 100}, {MessageRole::User, 100}};
  const RoutingView view{.model = c.model,
                         .classification = {c.intent, 0.9F, "test"},
                         .conversation = items,
                         .pinned_size = c.pinned_size,
                         .protocol = config::Protocol::messages};
  const Plan plan = plan_route(messages_config(c.messages_endpoint), view);

  // With a local first attempt and no fallback this still names the local attempt, so the check
  // further down must not read it as an upstream.
  const Attempt& remote = plan.first.is_local() && plan.fallback ? *plan.fallback : plan.first;
  if (c.local_url) {
    // Fatal, because `std::get` on the next line throws when the target is not a local endpoint.
    ASSERT_TRUE(plan.first.is_local());
    EXPECT_EQ(std::get<LocalEndpoint>(plan.first.target).url, *c.local_url);
    EXPECT_EQ(plan.first.body.kept, c.kept);
  } else {
    EXPECT_FALSE(plan.first.is_local());
  }
  // Skipped for a lone local attempt, which has no upstream to compare.
  if (!plan.first.is_local() || plan.fallback) {
    ASSERT_TRUE(std::holds_alternative<config::UpstreamSelection>(remote.target));
    EXPECT_EQ(std::get<config::UpstreamSelection>(remote.target).url, c.remote_url);
  }
}

const std::string kEndpoint = "http://127.0.0.1:8081/v1/messages";

// Pinned text of 901 bytes leaves 599: one turn at 300 fits, two at 600 do not, so only index 1 is
// kept. At 1,500 nothing is left and the request goes remote. Without a Messages endpoint even the
// local model's name is resolved remotely, never sent to the chat endpoint.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessagesPlan,
    ::testing::Values(
        MessagesCase{"fast_local_at_the_messages_endpoint", kEndpoint, "claude-x", Intent::Shell, 0, kEndpoint,
                     "https://anthropic.example/v1", std::vector<std::size_t>{0, 1}},
        MessagesCase{"pinned_text_leaves_room_for_the_last_turn_only", kEndpoint, "claude-x", Intent::Shell, 901, kEndpoint,
                     "https://anthropic.example/v1", std::vector<std::size_t>{1}},
        MessagesCase{"pinned_text_larger_than_the_budget_stays_remote", kEndpoint, "claude-x", Intent::Shell, 1500,
                     std::nullopt, "https://anthropic.example/v1", std::nullopt},
        MessagesCase{"explicit_local_at_the_messages_endpoint", kEndpoint, kLocalModel, Intent::Unknown, 0, kEndpoint, "",
                     std::nullopt},
        MessagesCase{"no_messages_endpoint_never_fast_local", std::nullopt, "claude-x", Intent::Shell, 0, std::nullopt,
                     "https://anthropic.example/v1", std::nullopt},
        MessagesCase{"no_messages_endpoint_local_name_resolved_remotely", std::nullopt, kLocalModel, Intent::Unknown, 0,
                     std::nullopt, "https://messages.example/v1", std::nullopt},
        MessagesCase{"unknown_model_at_the_messages_catch_all", kEndpoint, "mystery", Intent::Unknown, 0, std::nullopt,
                     "https://messages.example/v1", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keelgard::routing
