#include "dialects/messages/error_body.hpp"

#include <gtest/gtest.h>

namespace keelgard::dialects::messages {
namespace {

struct ErrorCase {
  unsigned status;
  const char* type;
};

class ErrorBody : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorBody, NamesTheStatusInTheDialectsWords) {
  EXPECT_EQ(error_body(GetParam().status, "it failed"),
            std::string(R"({"type":"error","error":{"type":")") + GetParam().type + R"(","message":"it failed"}})");
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorBody,
                         ::testing::Values(ErrorCase{400, "invalid_request_error"}, ErrorCase{401, "authentication_error"},
                                           ErrorCase{403, "permission_error"}, ErrorCase{404, "not_found_error"},
                                           ErrorCase{405, "invalid_request_error"},
                                           ErrorCase{413, "request_too_large"}, ErrorCase{415, "invalid_request_error"},
                                           ErrorCase{429, "rate_limit_error"}, ErrorCase{500, "api_error"},
                                           ErrorCase{502, "api_error"}, ErrorCase{504, "api_error"}),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST(ErrorBody, MessageIsEscaped) {
  EXPECT_EQ(error_body(502, "Failed to call upstream: \"x\"\n\\"),
            R"({"type":"error","error":{"type":"api_error","message":"Failed to call upstream: \"x\"\n\\"}})");
}

}  // namespace
}  // namespace keelgard::dialects::messages
