#include "http/server/request_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace keelgard::http::server {
namespace {

struct TargetCase {
  std::string target;
  std::optional<std::string> normal;  // path and query; nothing: refused
};

class NormalizeTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NormalizeTarget, GivesTheNormalFormOrRefuses) {
  const auto& param = GetParam();
  const auto result = normalize_target(param.target);
  if (!param.normal) {
    EXPECT_FALSE(result) << param.target << " -> " << (result ? result->path : "");
    return;
  }
  ASSERT_TRUE(result) << param.target << ": " << result.error().reason;
  EXPECT_EQ(result->path + result->query, *param.normal) << param.target;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, NormalizeTarget,
    ::testing::Values(
        // Already normal: unchanged, query and all.
        TargetCase{"/v1/chat/completions", "/v1/chat/completions"},
        TargetCase{"/v1/embeddings?x=1&y=%2F..", "/v1/embeddings?x=1&y=%2F.."},
        TargetCase{"/health", "/health"},
        TargetCase{"/", "/"},
        TargetCase{"/v1/models/", "/v1/models/"},
        // Dot segments and repeated slashes resolve inside /v1.
        TargetCase{"/v1/./x", "/v1/x"},
        TargetCase{"/v1/a/../b", "/v1/b"},
        TargetCase{"/v1//x", "/v1/x"},
        TargetCase{"//v1///x//", "/v1/x/"},
        TargetCase{"/v1/a/..", "/v1/"},
        TargetCase{"/v1/%2e/x", "/v1/x"},
        TargetCase{"/v1/a/%2E%2e/b?q", "/v1/b?q"},
        // Unreserved characters are decoded, other escapes kept as sent.
        TargetCase{"/v1/%6dodels", "/v1/models"},
        TargetCase{"/v1/files/a%20b%3F", "/v1/files/a%20b%3F"},
        TargetCase{"/v1/x%", "/v1/x%"},
        TargetCase{"/v1/x%zz", "/v1/x%zz"},
        // Outside /v1 to begin with: normalised, left to the router.
        TargetCase{"/a/../health", "/health"},
        TargetCase{"/x/../v1/models", "/v1/models"},
        // Not a path at all: kept for the router to answer.
        TargetCase{"*", "*"},
        // Escapes: never forwarded.
        TargetCase{"/v1/../../internal/admin?x=1", std::nullopt},
        TargetCase{"/v1/../internal", std::nullopt},
        TargetCase{"/v1/%2e%2e/%2e%2e/internal", std::nullopt},
        TargetCase{"/v1/%2E%2E/internal", std::nullopt},
        TargetCase{"/v1/x/../..", std::nullopt},
        TargetCase{"/..", std::nullopt},
        TargetCase{"/v1/..%2finternal", std::nullopt},
        TargetCase{"/v1/a%2Fb", std::nullopt},
        TargetCase{"/v1/a%5cb", std::nullopt},
        TargetCase{"/v1\\..\\internal", std::nullopt},
        TargetCase{"/v1/a\\b", std::nullopt},
        TargetCase{"/v1/a%00b", std::nullopt},
        TargetCase{std::string("/v1/a\0b", 7), std::nullopt}));

}  // namespace
}  // namespace keelgard::http::server
