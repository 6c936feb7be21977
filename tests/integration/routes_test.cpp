// The service's own routes over real sockets, HTTP/1.1 and HTTP/2.

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

class RoutesTest : public ::testing::TestWithParam<HttpVersion> {
 protected:
  static config::Config configured() {
    auto config = test_config();
    config.server.upstream_url = "https://user:secret@remote.example/v1";
    config.server.cors_allowed_origins = {"https://app.example.com"};
    config.upstreams = {
        {"alpha", "https://alpha.example/v1", "sk-alpha", "agent/1", {"m1", "m2"}},
        {"beta", "https://beta.example/v1", std::nullopt, std::nullopt, {"m3"}},
    };
    return config;
  }

  FetchResponse get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
                    std::string method = "GET") {
    return service_.get(path, GetParam(), std::move(headers), std::move(method));
  }

  RunningService service_{configured()};
};

TEST_P(RoutesTest, HealthAnswersEveryMethodWithTheFixedDocument) {
  for (const char* method : {"GET", "POST", "PUT"}) {
    const auto response = get("/health", {}, method);
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(response.body, R"({"service":"keelgard","status":"healthy","version":"0.1.0"})");
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(response.header("access-control-allow-origin"), "*");
  }
}

TEST_P(RoutesTest, FreshStatsDocumentIsExact) {
  const auto response = get("/stats");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.body,
            R"({"image_pipeline_enabled":true,)"
            R"("llm":{"input_tokens":0,"output_tokens":0,"requests":0,"stream_input_tokens":0,)"
            R"("stream_output_tokens":0,"stream_requests":0,"total_tokens":0},)"
            R"("local":{"input_tokens_estimated":0,"requests":0},)"
            R"("local_llm":"http://127.0.0.1:8081/v1/chat/completions","per_model":{},)"
            R"("remote":{"bypass_requests":0,"input_tokens":0,"output_tokens":0,"requests":0,)"
            R"("stream_input_tokens":0,"stream_mid_errors":0,"stream_output_tokens":0,"stream_requests":0,)"
            R"("total_input_tokens":0,"total_output_tokens":0,"total_tokens":0},)"
            R"("requests_processed":0,"tool_execution_enabled":true,)"
            R"("upstream":"https://***@remote.example/v1",)"
            R"("upstreams":[)"
            R"({"has_api_key":true,"models":["m1","m2"],"name":"alpha","url":"https://alpha.example/v1",)"
            R"("user_agent":"agent/1"},)"
            R"({"has_api_key":false,"models":["m3"],"name":"beta","url":"https://beta.example/v1",)"
            R"("user_agent":null}]})");
  EXPECT_EQ(response.body.find("sk-alpha"), std::string::npos);
}

TEST_P(RoutesTest, ModelListIsExact) {
  const auto response = get("/v1/models");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body,
            R"({"data":[)"
            R"({"created":1700000000,"id":"qwen2-vl-7b-instruct-q4_k_m","object":"model","owned_by":"keelgard-local"},)"
            R"({"created":1700000000,"id":"m1","object":"model","owned_by":"alpha"},)"
            R"({"created":1700000000,"id":"m2","object":"model","owned_by":"alpha"},)"
            R"({"created":1700000000,"id":"m3","object":"model","owned_by":"beta"}],"object":"list"})");
}

// Paths under /v1 that no route serves are passed through (passthrough_test.cpp).
TEST_P(RoutesTest, UnknownPathsAre404WithAnEmptyBody) {
  for (const char* path : {"/nope", "/", "/HEALTH", "/v1", "/v1x/embeddings", "/V1/embeddings", "/v2/embeddings"}) {
    const auto response = get(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body, "") << path;
  }
}

TEST_P(RoutesTest, PreflightIsAnsweredByTheCorsLayer) {
  const auto response = get("/v1/models",
                            {{"Origin", "http://localhost:3000"}, {"Access-Control-Request-Method", "POST"}}, "OPTIONS");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.header("access-control-allow-origin"), "*");
  EXPECT_EQ(response.header("access-control-allow-methods"), "GET,POST,OPTIONS");
  EXPECT_EQ(response.header("access-control-allow-headers"), "*");
  EXPECT_NE(response.header("vary").find("origin"), std::string::npos);

  const auto bare = get("/health", {}, "OPTIONS");
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body, "");
}

TEST_P(RoutesTest, ForeignOriginsAreRefusedBeforeAnyHandler) {
  for (const char* method : {"GET", "POST", "OPTIONS"}) {
    const auto response = get("/stats", {{"Origin", "https://evil.example"}}, method);
    EXPECT_EQ(response.status, 403) << method;
    EXPECT_EQ(response.body, "");
    EXPECT_FALSE(response.has_header("access-control-allow-origin"));
  }
  for (const char* origin : {"http://127.0.0.1:5173", "https://app.example.com"}) {
    const auto response = get("/health", {{"Origin", origin}});
    EXPECT_EQ(response.status, 200) << origin;
    EXPECT_EQ(response.header("access-control-allow-origin"), "*");
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, RoutesTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

TEST(AnyOrigin, WildcardSettingAllowsEveryOrigin) {
  auto config = test_config();
  config.server.cors_allowed_origins = {"*"};
  RunningService service(config);
  const auto response = service.get("/health", HttpVersion::http1, {{"Origin", "https://evil.example"}});
  EXPECT_EQ(response.status, 200);
}

}  // namespace
}  // namespace keelgard::testing
