// Upstreams per dialect: which protocols an upstream speaks, the Messages
// catch-all and local endpoint, and resolution among the upstreams that speak
// a request's dialect.

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace keelgard::config {
namespace {

// ---- reading and validating ----------------------------------------------

TEST(DialectKeys, DefaultsWhenLeftOut) {
  // The YAML sets one upstream and none of the dialect keys, so each value checked below is a
  // default: a fixed URL for the Messages catch-all, nothing for the two local endpoints, and chat
  // alone for the upstream.
  const auto loaded = Config::from_yaml("upstreams:\n  - {name: a, url: 'https://a/v1', models: [m]}\n");
  // ASSERT ends the test on a failed load, because the lines below dereference the result. The
  // streamed error text is evaluated only when the check fails, so error() is not called on a
  // loaded configuration.
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->server.messages_upstream_url, "https://api.anthropic.com/v1");
  EXPECT_EQ(loaded->llm.messages_endpoint, std::nullopt);
  EXPECT_EQ(loaded->llm.responses_endpoint, std::nullopt);
  EXPECT_EQ(loaded->upstreams.at(0).protocols, std::vector<std::string>{"chat"});
}

TEST(DialectKeys, ReadAsWritten) {
  const auto loaded = Config::from_yaml(
      "server:\n  messages_upstream_url: 'http://remote:9/v1'\n"
      "llm:\n  messages_endpoint: 'http://127.0.0.1:8081/v1/messages'\n"
      "  responses_endpoint: 'http://127.0.0.1:8081/v1/responses'\n"
      "upstreams:\n  - {name: a, url: 'https://a/v1', protocols: [messages, chat, responses]}\n");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->server.messages_upstream_url, "http://remote:9/v1");
  EXPECT_EQ(loaded->llm.messages_endpoint, "http://127.0.0.1:8081/v1/messages");
  EXPECT_EQ(loaded->llm.responses_endpoint, "http://127.0.0.1:8081/v1/responses");
  // Vector equality compares order too, so the list must stay as the file wrote it, with messages
  // first, and not be sorted. The outer parentheses keep the commas in the braces from splitting
  // the macro's arguments.
  EXPECT_EQ(loaded->upstreams.at(0).protocols, (std::vector<std::string>{"messages", "chat", "responses"}));
}

// One YAML text that must be refused. `name` becomes the suffix of the generated test's name, so
// it must be unique in the table and hold only letters, digits and underscores.
struct RefusalCase {
  const char* name;
  const char* yaml;
  const char* message;
};

class DialectKeysRefused : public ::testing::TestWithParam<RefusalCase> {};

// The whole message is compared, not a part of it, so rewording an error or changing the order of
// the known protocols in it means updating the table.
TEST_P(DialectKeysRefused, WithAMessageNamingTheProblem) {
  const auto loaded = Config::from_yaml(GetParam().yaml);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialectKeysRefused,
    ::testing::Values(
        RefusalCase{"unknown_protocol_names_the_upstream",
                    "upstreams:\n  - {name: ok, url: 'https://a/v1'}\n"
                    "  - {name: claude, url: 'https://b/v1', protocols: [messages, anthropic]}\n",
                    "Invalid configuration: upstreams[claude] protocols: unknown protocol 'anthropic' "
                    "(known: chat, responses, messages)"},
        RefusalCase{"protocol_names_are_case_sensitive",
                    "upstreams:\n  - {name: a, url: 'https://a/v1', protocols: [Chat]}\n",
                    "Invalid configuration: upstreams[a] protocols: unknown protocol 'Chat' "
                    "(known: chat, responses, messages)"},
        RefusalCase{"empty_protocol_list", "upstreams:\n  - {name: a, url: 'https://a/v1', protocols: []}\n",
                    "Invalid configuration: upstreams[a] protocols must name at least one of chat, responses, "
                    "messages"},
        RefusalCase{"protocols_of_wrong_kind", "upstreams:\n  - {name: a, url: 'https://a/v1', protocols: chat}\n",
                    "Failed to parse configuration: upstreams[0].protocols: invalid type: string \"chat\", expected a "
                    "sequence at line 2 column 47"},
        RefusalCase{"model_twice_within_one_protocol",
                    "upstreams:\n  - {name: a, url: 'https://a/v1', models: [m], protocols: [chat, messages]}\n"
                    "  - {name: b, url: 'https://b/v1', models: [m], protocols: [messages]}\n",
                    "Invalid configuration: upstreams: model 'm' is mapped to multiple upstreams"},
        RefusalCase{"empty_messages_endpoint", "llm:\n  messages_endpoint: ''\n",
                    "Invalid configuration: llm.messages_endpoint must not be empty"},
        RefusalCase{"empty_responses_endpoint", "llm:\n  responses_endpoint: ''\n",
                    "Invalid configuration: llm.responses_endpoint must not be empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of model_twice_within_one_protocol: openrouter leaves out protocols and so
// speaks chat, while the other upstream speaks messages. No protocol has two upstreams for
// claude-x, so the file loads.
TEST(DialectKeys, SameModelMayBeServedOncePerProtocol) {
  const auto loaded = Config::from_yaml(
      "upstreams:\n  - {name: openrouter, url: 'https://o/v1', models: [claude-x]}\n"
      "  - {name: anthropic, url: 'https://a/v1', models: [claude-x], protocols: [messages]}\n");
  EXPECT_TRUE(loaded.has_value()) << loaded.error().text();
}

// ---- resolution per dialect ---------------------------------------------

// Its own namespace: the names of its sample are those of the resolution
// tests, for other upstreams.
namespace per_dialect {

// The two catch-alls need different URLs, or a case that fell back to the wrong one would still
// pass.
constexpr const char* kChatCatchAll = "https://chat-catch-all/v1";
constexpr const char* kMessagesCatchAll = "https://messages-catch-all/v1";

// O speaks chat only (the default) and serves "both" and "o-only"; A speaks
// Messages and serves "both" and "a-only"; R speaks Responses and chat and
// serves "r-only"; M speaks all three and is in no model route. Profiles:
// "kOA" -> [O, A], "kO" -> [O], "kAM" -> [A, M].
Config sample() {
  Config c;
  c.server.upstream_url = kChatCatchAll;
  c.server.messages_upstream_url = kMessagesCatchAll;
  // The fields are given by position: name, URL, key, agent, models, protocols. O stops before the
  // last one and so gets the default. O and A may both list "both" because they have no protocol
  // in common.
  c.upstreams = {
      {"O", "https://o/v1", "key-o", std::nullopt, {"both", "o-only"}},
      {"A", "https://a/v1", "key-a", "agent-a", {"both", "a-only"}, {"messages"}},
      {"R", "https://r/v1", std::nullopt, std::nullopt, {"r-only"}, {"responses", "chat"}},
      {"M", "https://m/v1", std::nullopt, std::nullopt, {}, {"chat", "responses", "messages"}},
  };
  c.api_key_profiles = {
      {"oa", "kOA", {"O", "A"}},
      {"o", "kO", {"O"}},
      {"am", "kAM", {"A", "M"}},
  };
  return c;
}

// Expected results for a choice made without a key profile, hence the empty last field. Each
// repeats the URL, key and agent of its entry in sample(), so a change there must be made here as
// well.
const UpstreamSelection kO{"https://o/v1", "key-o", std::nullopt, "O", ""};
const UpstreamSelection kA{"https://a/v1", "key-a", "agent-a", "A", ""};
const UpstreamSelection kR{"https://r/v1", std::nullopt, std::nullopt, "R", ""};
const UpstreamSelection kM{"https://m/v1", std::nullopt, std::nullopt, "M", ""};
const UpstreamSelection kChatFallback{kChatCatchAll, std::nullopt, std::nullopt, "catch_all", ""};
const UpstreamSelection kMessagesFallback{kMessagesCatchAll, std::nullopt, std::nullopt, "catch_all", ""};

// The same upstream, chosen through the key profile `profile`.
UpstreamSelection through(UpstreamSelection selection, const char* profile) {
  // The selection was passed by value, so the shared constant keeps its empty profile for the
  // other cases.
  selection.profile = profile;
  return selection;
}

// One request and the upstream it must reach. A `key` of nullopt stands for a request without a
// client key, which leaves only the model routes and the catch-all.
struct DialectCase {
  const char* name;
  Protocol protocol;
  const char* model;
  std::optional<std::string_view> key;
  UpstreamSelection expected;
};

class ResolveForDialect : public ::testing::TestWithParam<DialectCase> {};

TEST_P(ResolveForDialect, PicksAmongTheUpstreamsThatSpeakIt) {
  // Equality covers the whole selection, so a right URL with the wrong key, agent or profile fails
  // too.
  EXPECT_EQ(sample().resolve_upstream(GetParam().protocol, GetParam().model, GetParam().key), GetParam().expected);
}

// Upstreams that do not speak the dialect drop out before the chain or the model is looked at.
// With kAM, chat and a-only, A drops out of [A, M], and M is taken as the first one left although
// it does not list the model. With kO and Messages nothing is left, so the Messages catch-all
// answers under profile o, and A is not tried although it serves "both". Responses has no
// catch-all of its own and shares the one for chat.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveForDialect,
    ::testing::Values(
        DialectCase{"chat_model_route", Protocol::chat, "both", std::nullopt, kO},
        DialectCase{"messages_model_route_skips_chat_upstream", Protocol::messages, "both", std::nullopt, kA},
        DialectCase{"messages_model_only_chat_serves_goes_to_its_catch_all", Protocol::messages, "o-only",
                    std::nullopt, kMessagesFallback},
        DialectCase{"chat_model_only_messages_serves_goes_to_chat_catch_all", Protocol::chat, "a-only",
                    std::nullopt, kChatFallback},
        DialectCase{"responses_model_route", Protocol::responses, "r-only", std::nullopt, kR},
        DialectCase{"responses_catch_all_is_chats", Protocol::responses, "both", std::nullopt, kChatFallback},
        DialectCase{"chain_skips_members_of_another_dialect", Protocol::messages, "o-only", "kOA", through(kA, "oa")},
        DialectCase{"chain_member_serving_the_model_for_chat", Protocol::chat, "both", "kOA", through(kO, "oa")},
        DialectCase{"chain_of_other_dialects_only_is_the_catch_all", Protocol::messages, "both", "kO",
                    through(kMessagesFallback, "o")},
        DialectCase{"chain_head_that_speaks_it", Protocol::chat, "a-only", "kAM", through(kM, "am")},
        DialectCase{"chain_member_serving_for_messages", Protocol::messages, "a-only", "kAM", through(kA, "am")}),
    [](const auto& info) { return std::string(info.param.name); });

// With a default-constructed Config each dialect must still resolve, to a public API and without
// key, agent or profile.
TEST(ResolveForDialect, NothingConfiguredGivesEachDialectItsCatchAll) {
  const Config config;
  EXPECT_EQ(config.resolve_upstream(Protocol::messages, "claude-x", std::nullopt),
            (UpstreamSelection{"https://api.anthropic.com/v1", std::nullopt, std::nullopt, "catch_all", ""}));
  EXPECT_EQ(config.resolve_upstream(Protocol::responses, "gpt-x", std::nullopt),
            (UpstreamSelection{"https://api.openai.com/v1", std::nullopt, std::nullopt, "catch_all", ""}));
}

}  // namespace per_dialect

TEST(ProtocolNames, ReadBackAsWritten) {
  // The list is written by hand, so a protocol added to the enum is covered only once it is added
  // here.
  for (const Protocol protocol : {Protocol::chat, Protocol::responses, Protocol::messages}) {
    EXPECT_EQ(protocol_named(protocol_name(protocol)), protocol);
  }
  // A provider's name is no alias for the protocol it offers; an unknown name gives nullopt
  // instead of some default protocol.
  EXPECT_EQ(protocol_named("anthropic"), std::nullopt);
}

}  // namespace
}  // namespace keelgard::config
