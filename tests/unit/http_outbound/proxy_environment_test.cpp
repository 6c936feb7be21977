#include "http/outbound/proxy_environment.hpp"

#include <gtest/gtest.h>

#include <map>

namespace keelgard::http {
namespace {

TEST(ProxyEnvironment, TheVariablesCurlReadsForHttpNameAProxy) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool proxied;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{{"http_proxy", "http://proxy:3128"}}, true},
      {{{"all_proxy", "socks5://proxy:1080"}}, true},
      {{{"ALL_PROXY", "http://proxy:3128"}}, true},
      {{{"http_proxy", ""}}, false},
      // curl leaves the upper-case name alone for http, and these are for other schemes.
      {{{"HTTP_PROXY", "http://proxy:3128"}, {"https_proxy", "http://proxy:3128"}, {"no_proxy", "*"}}, false},
  };
  for (const auto& c : cases) {
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(proxy_for_plain_http(lookup), c.proxied) << ::testing::PrintToString(c.environment);
  }
}

}  // namespace
}  // namespace keelgard::http
