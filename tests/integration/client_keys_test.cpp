// A gateway with client keys: every route but /health wants one of them, and
// no key of a client ever reaches an upstream.

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

const char* const kAliceKey = "kg-alice-4f1c9e";
const char* const kBobKey = "kg-bob-77d2aa";

struct KeyCase {
  const char* name;
  HeaderFields headers;
  bool accepted;
};

const KeyCase kKeys[] = {
    {"missing", {}, false},
    {"wrong_bearer", {{"Authorization", "Bearer kg-not-a-key"}}, false},
    {"wrong_x_api_key", {{"x-api-key", "kg-not-a-key"}}, false},
    {"key_without_scheme", {{"Authorization", kAliceKey}}, false},
    {"right_bearer", {{"Authorization", std::string("Bearer ") + kAliceKey}}, true},
    {"right_x_api_key", {{"x-api-key", kBobKey}}, true},
};

class ClientKeysTest : public ::testing::TestWithParam<HttpVersion> {
 protected:
  ClientKeysTest() {
    auto config = one_upstream_config(remote_);
    config.server.upstream_api_key = "sk-configured-openai";
    config.server.messages_upstream_api_key = "sk-configured-anthropic";
    config.server.client_keys = {{"alice", kAliceKey, {}}, {"bob", kBobKey, {}}};
    service_ = std::make_unique<RunningService>(std::move(config));
  }

  FetchResponse call(const ServiceRouteCall& route, HeaderFields headers) {
    headers.emplace_back("Content-Type", "application/json");
    return service_->get(route.path, GetParam(), std::move(headers), route.method, route.body);
  }

  FakeUpstream remote_;
  std::unique_ptr<RunningService> service_;
};

TEST_P(ClientKeysTest, EveryRouteButHealthWantsAClientKey) {
  for (const auto& route : kServiceRoutes) {
    for (const auto& key : kKeys) {
      const auto before = remote_.requests().size();
      const auto response = call(route, key.headers);
      SCOPED_TRACE(std::string(route.name) + " with key " + key.name + ": " + response.body);
      if (key.accepted || !route.needs_client_key) {
        EXPECT_EQ(response.status, 200);
        continue;
      }
      EXPECT_EQ(response.status, 401);
      EXPECT_NE(response.body.find("server.client_keys"), std::string::npos);
      EXPECT_EQ(remote_.requests().size(), before) << "a refused request was forwarded";
    }
  }
}

TEST_P(ClientKeysTest, UpstreamsGetConfiguredKeysAndNeverAClientKey) {
  for (const auto& route : kServiceRoutes) {
    for (const auto& key : kKeys) {
      if (key.accepted) (void)call(route, key.headers);
    }
  }
  const auto seen = remote_.requests();
  ASSERT_GE(seen.size(), 8U);  // chat, Messages, Responses and pass-through, with each of the two keys
  for (const auto& request : seen) {
    for (const auto& header : request.headers) {
      EXPECT_EQ(header.value.find("kg-"), std::string::npos) << request.target << " " << header.name;
    }
    const bool messages = request.target.find("/messages") != std::string::npos;
    if (messages) {
      EXPECT_EQ(request.headers.find("x-api-key"), "sk-configured-anthropic") << request.target;
      EXPECT_FALSE(request.headers.contains("authorization")) << request.target;
    } else {
      EXPECT_EQ(request.headers.find("authorization"), "Bearer sk-configured-openai") << request.target;
      EXPECT_FALSE(request.headers.contains("x-api-key")) << request.target;
    }
  }
}

TEST_P(ClientKeysTest, StatsCountRequestsByKeyNameAndShowNoKey) {
  (void)call(kServiceRoutes[0], {{"Authorization", std::string("Bearer ") + kAliceKey}});
  (void)call(kServiceRoutes[1], {{"x-api-key", kAliceKey}});
  const auto stats = call(kServiceRoutes[5], {{"x-api-key", kBobKey}});
  ASSERT_EQ(stats.status, 200);
  EXPECT_EQ(stats.body.rfind(R"({"client_keys":{"alice":2,"bob":1},"image_pipeline_enabled")", 0), 0U) << stats.body;
  EXPECT_EQ(stats.body.find("kg-"), std::string::npos);
}

TEST_P(ClientKeysTest, RefusalsTakeTheRouteErrorShape) {
  const auto messages = call(kServiceRoutes[1], {});
  EXPECT_EQ(messages.body.rfind(R"({"type":"error","error":{"type":"authentication_error","message":)", 0), 0U)
      << messages.body;
  const auto chat = call(kServiceRoutes[0], {});
  EXPECT_EQ(chat.body.rfind(R"({"error":{"code":"UNAUTHORIZED","message":)", 0), 0U) << chat.body;
}

INSTANTIATE_TEST_SUITE_P(Protocols, ClientKeysTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge));

TEST(OpenBind, NonLoopbackBindNeedsClientKeysOrAnExplicitYes) {
  struct Case {
    const char* bind;
    bool keys;
    bool allow_open;
    bool accepted;
  };
  for (const auto& c : {Case{"0.0.0.0:0", false, false, false}, Case{"[::]:0", false, false, false},
                        Case{"0.0.0.0:0", true, false, true}, Case{"0.0.0.0:0", false, true, true},
                        Case{"127.0.0.2:0", false, false, true}, Case{"[::1]:0", false, false, true}}) {
    auto config = test_config();
    config.server.bind = c.bind;
    config.server.allow_open_bind = c.allow_open;
    if (c.keys) {
      config.server.client_keys = {{"alice", kAliceKey, {}}};
      config.server.upstream_api_key = "sk-1";
      config.server.messages_upstream_api_key = "sk-2";
    }
    const auto server = server::Server::create(config);
    EXPECT_EQ(server.has_value(), c.accepted) << c.bind << " keys=" << c.keys << " open=" << c.allow_open;
    if (!server) {
      EXPECT_NE(server.error().text().find(
                    "binding a non-loopback address needs server.client_keys, or set server.allow_open_bind: true"),
                std::string::npos)
          << server.error().text();
    }
  }
}

}  // namespace
}  // namespace keelgard::testing
