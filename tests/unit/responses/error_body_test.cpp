// Our own errors on the Responses route in the OpenAI error shape: the type
// by status, the field a refusal names, the code of our own failures.

#include "dialects/responses/error_body.hpp"

#include <gtest/gtest.h>

namespace keelgard::dialects::responses {
namespace {

TEST(ResponsesErrorBody, NamesTypeFieldAndCode) {
  struct Case {
    unsigned status;
    std::string message;
    std::optional<std::string_view> code;
    std::string body;
  };
  for (const Case& c : {
           Case{400, "input.2.content: expected a string or a list", std::nullopt,
                R"({"error":{"message":"input.2.content: expected a string or a list","type":"invalid_request_error",)"
                R"("param":"input.2.content","code":null}})"},
           Case{400, "request body: not valid JSON", std::nullopt,
                R"({"error":{"message":"request body: not valid JSON","type":"invalid_request_error","param":null,)"
                R"("code":null}})"},
           Case{413, "Failed to buffer the request body: length limit exceeded", std::nullopt,
                R"({"error":{"message":"Failed to buffer the request body: length limit exceeded",)"
                R"("type":"invalid_request_error","param":null,"code":null}})"},
           Case{502, "Upstream error: Failed to call upstream: \"x\"\n", "UPSTREAM_ERROR",
                R"({"error":{"message":"Upstream error: Failed to call upstream: \"x\"\n","type":"server_error",)"
                R"("param":null,"code":"UPSTREAM_ERROR"}})"},
       }) {
    EXPECT_EQ(error_body(c.status, c.message, c.code), c.body) << c.message;
  }
}

}  // namespace
}  // namespace keelgard::dialects::responses
