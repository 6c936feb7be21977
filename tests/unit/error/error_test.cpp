#include "error/error.hpp"

#include <gtest/gtest.h>

namespace keelgard::error {
namespace {

TEST(Error, EveryKindHasItsStatusCodeAndPrefix) {
  struct Case {
    Error::Kind kind;
    unsigned status;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {Error::Kind::Llm, 502, "LLM_ERROR", "LLM inference error: x"},
      {Error::Kind::Intent, 500, "INTENT_ERROR", "Intent classification error: x"},
      {Error::Kind::Image, 422, "IMAGE_ERROR", "Image processing error: x"},
      {Error::Kind::Timeout, 504, "TIMEOUT_ERROR", "Timeout error: x"},
      {Error::Kind::InvalidRequest, 400, "INVALID_REQUEST", "Invalid request: x"},
      {Error::Kind::Upstream, 502, "UPSTREAM_ERROR", "Upstream error: x"},
      {Error::Kind::Routing, 500, "ROUTING_ERROR", "Routing error: x"},
      {Error::Kind::ToolExecution, 500, "TOOL_EXECUTION_ERROR", "Tool execution error: x"},
  };
  for (const auto& c : cases) {
    const auto e = Error::message(c.kind, "x");
    EXPECT_EQ(e.status(), c.status);
    EXPECT_STREQ(e.code(), c.code);
    EXPECT_EQ(e.text(), c.text);
  }
  EXPECT_EQ(Error::io("boom").status(), 500U);
  EXPECT_EQ(Error::io("boom").text(), "IO error: boom");
  EXPECT_EQ(Error::json("bad").status(), 400U);
  EXPECT_EQ(Error::json("bad").text(), "JSON error: bad");
  EXPECT_EQ(Error::http(http::ClientError{http::ClientErrorKind::connect, "refused", {}}).status(), 502U);
}

TEST(Error, ResponseIsOneCompactJsonLine) {
  const auto response = Error::upstream("say \"hi\"\\\nbye").to_response();
  EXPECT_EQ(response.status, 502U);
  EXPECT_EQ(response.headers.find("content-type"), "application/json");
  EXPECT_EQ(response.body, R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: say \"hi\"\\\nbye"}})");
}

TEST(Error, ConfigErrorCarriesBothPrefixes) {
  const auto e = Error::config_validation("server.bind must not be empty");
  EXPECT_EQ(e.status(), 500U);
  EXPECT_EQ(e.text(), "Configuration error: Invalid configuration: server.bind must not be empty");
  EXPECT_EQ(e.to_response().body,
            R"({"error":{"code":"CONFIG_ERROR","message":"Configuration error: Invalid configuration: )"
            R"(server.bind must not be empty"}})");
  EXPECT_EQ(e.diagnostic(), R"(Config(Validation("server.bind must not be empty")))");
}

TEST(Error, DiagnosticNamesTheVariant) {
  EXPECT_EQ(Error::upstream("a \"b\"").diagnostic(), R"(Upstream("a \"b\""))");
}

}  // namespace
}  // namespace keelgard::error
