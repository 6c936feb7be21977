/*
 * Checks which browser origins are let in and what a preflight request is answered with. An origin
 * passes if its host is loopback, if it stands in the allowed list, or if that list holds "*".
 */
#include "server/cors.hpp"

#include <gtest/gtest.h>

namespace keelgard::server {
namespace {

struct OriginCase {
  const char* origin;
  std::vector<std::string> allowed;
  bool expected;
};

TEST(Cors, OriginsAllowedAreLoopbackListedOrWildcard) {
  // Loopback is judged by the host alone, in either case and with various schemes and ports. A
  // listed origin must match as text: neither an added :443 nor an upper-case APP passes. Loopback
  // names that only begin a longer host, or that follow a user part and "@", are refused.
  const std::vector<OriginCase> cases = {
      {"http://localhost:3000", {}, true},
      {"https://LOCALHOST", {}, true},
      {"http://127.0.0.1:5173", {}, true},
      {"http://[::1]:8080", {}, true},
      {"vscode-webview://localhost", {}, true},
      {"http://localhost.evil.example", {}, false},
      {"http://127.0.0.1.evil.example", {}, false},
      {"http://evil.example@localhost", {}, false},
      {"http://evil.example", {}, false},
      {"null", {}, false},
      {"", {}, false},
      {"https://app.example.com", {"https://app.example.com"}, true},
      {"https://app.example.com:443", {"https://app.example.com"}, false},
      {"https://APP.example.com", {"https://app.example.com"}, false},
      {"https://anything.example", {"*"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_allowed(c.origin, c.allowed), c.expected) << c.origin;
}

TEST(Cors, PreflightAnswersWithTheFixedHeaders) {
  const auto response = preflight_response();
  EXPECT_EQ(response.status, 200U);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.headers.find("access-control-allow-origin"), "*");
  EXPECT_EQ(response.headers.find("access-control-allow-methods"), "GET,POST,OPTIONS");
  EXPECT_EQ(response.headers.find("access-control-allow-headers"), "*");
  EXPECT_TRUE(response.headers.contains("vary"));
}

}  // namespace
}  // namespace keelgard::server
