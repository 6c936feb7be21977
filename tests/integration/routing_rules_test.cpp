// Routing rules end to end, in the three dialects over HTTP/1.1 and HTTP/2:
// the real service between a test client and fake local and remote servers.

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

// One dialect: where its requests go in, and where they arrive locally and
// remotely.
struct DialectCall {
  const char* name;
  const char* path;
  std::string (*body)(const std::string& model);
};

const DialectCall kDialects[] = {
    {"chat", "/v1/chat/completions",
     [](const std::string& model) {
       return R"({"model":")" + model + R"(","messages":[{"role":"user","content":"write a title"}]})";
     }},
    {"messages", "/v1/messages",
     [](const std::string& model) {
       return R"({"model":")" + model +
              R"(","max_tokens":32,"system":"be brief","messages":[{"role":"user","content":"write a title"}]})";
     }},
    {"responses", "/v1/responses",
     [](const std::string& model) { return R"({"model":")" + model + R"(","input":"write a title"})"; }},
};

std::string path_tail(const std::string& path) { return path.substr(std::string("/v1").size()); }

class RoutingRulesTest : public ChatServiceTest {
 protected:
  config::Config rules_config() {
    auto config = configure();
    config.llm.messages_endpoint = local_.url("/v1/messages");
    config.llm.responses_endpoint = local_.url("/v1/responses");
    config.server.messages_upstream_url = remote_.url("/v1");
    config::UpstreamConfig renamed{"renamed", remote_.url("/renamed"), std::nullopt, std::nullopt, {}};
    renamed.protocols = {"chat", "messages", "responses"};
    config.upstreams.push_back(renamed);
    config.api_key_profiles = {config::ApiKeyProfile{"private", "private-key", {}}};
    config::RoutingRule haiku;
    haiku.name = "haiku home";
    haiku.model = "claude-*haiku*";
    haiku.route = "local";
    config::RoutingRule private_profile;
    private_profile.name = "private";
    private_profile.profile = "private";
    private_profile.route = "local";
    private_profile.fallback = false;
    config::RoutingRule mini;
    mini.model = "gpt-*-mini";
    mini.route = "remote";
    mini.upstream = "renamed";
    mini.rename = "gpt-5.5-mini";
    config.routing.rules = {haiku, private_profile, mini};
    return config;
  }
  void SetUp() override {
    local_.respond_with(Script::json(200, R"({"ok":"local"})"));
    remote_.respond_with(Script::json(200, R"({"ok":"remote"})"));
    service_ = std::make_unique<RunningService>(rules_config());
  }

  FetchResponse post(const DialectCall& dialect, const std::string& model, HeaderFields headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return service_->get(dialect.path, GetParam(), std::move(headers), "POST", dialect.body(model));
  }
};

TEST_P(RoutingRulesTest, ABackgroundHaikuRequestGoesLocalUnderTheLocalName) {
  for (std::size_t i = 0; i < std::size(kDialects); ++i) {
    const DialectCall& dialect = kDialects[i];
    SCOPED_TRACE(dialect.name);
    const auto response = post(dialect, "claude-3-5-haiku-20241022", {{"Authorization", "Bearer sk-client"}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":"local"})");
    const auto sent = local_.wait_for_request(i);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, dialect.path);
    EXPECT_NE(sent->body.find(std::string(R"("model":")") + kLocalModel + "\""), std::string::npos) << sent->body;
    EXPECT_EQ(sent->body.find("haiku"), std::string::npos) << sent->body;
  }
  EXPECT_TRUE(remote_.requests().empty());
  EXPECT_EQ(log_.count("Routing rule haiku home decided: route=local \u2192 local server default (model=local-small)"),
            3U);
  EXPECT_NE(stats().find(R"("rules":{"2":0,"haiku home":3,"private":0})"), std::string::npos) << stats();
}

TEST_P(RoutingRulesTest, AProfileBoundLocalRuleAnswersTheLocal400AndNeverCallsRemote) {
  const std::string refusal = R"({"error":{"message":"bad request at the local server"}})";
  local_.respond_with(Script::json(400, refusal));
  for (const DialectCall& dialect : kDialects) {
    SCOPED_TRACE(dialect.name);
    const auto response = post(dialect, "gpt-4o", {{"Authorization", "Bearer private-key"}});
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, refusal);
  }
  EXPECT_EQ(local_.requests().size(), 3U);
  EXPECT_TRUE(remote_.requests().empty());
  // Without the profile's key the same request is routed as before: remote.
  EXPECT_EQ(post(kDialects[0], "gpt-4o").status, 200);
  EXPECT_EQ(remote_.requests().size(), 1U);
}

TEST_P(RoutingRulesTest, AProfileBoundLocalRuleWithTheLocalServerDownAnswers502) {
  auto config = rules_config();
  config.llm.endpoint = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/chat/completions";
  restart(config);
  const auto response = post(kDialects[0], "gpt-4o", {{"Authorization", "Bearer private-key"}});
  EXPECT_EQ(response.status, 502);
  EXPECT_TRUE(remote_.requests().empty());
}

TEST_P(RoutingRulesTest, ARenamedRemoteModelReachesItsUpstreamUnderTheNewName) {
  for (std::size_t i = 0; i < std::size(kDialects); ++i) {
    const DialectCall& dialect = kDialects[i];
    SCOPED_TRACE(dialect.name);
    const auto response = post(dialect, "gpt-4.1-mini");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":"remote"})");
    const auto sent = remote_.wait_for_request(i);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, "/renamed" + path_tail(dialect.path));
    EXPECT_NE(sent->body.find(R"("model":"gpt-5.5-mini")"), std::string::npos) << sent->body;
  }
  EXPECT_TRUE(local_.requests().empty());
  EXPECT_NE(stats().find(R"("rules":{"2":3,"haiku home":0,"private":0})"), std::string::npos) << stats();
}

INSTANTIATE_TEST_SUITE_P(Protocols, RoutingRulesTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge));

}  // namespace
}  // namespace keelgard::testing
