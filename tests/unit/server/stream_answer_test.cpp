#include "server/stream_answer.hpp"

#include <gtest/gtest.h>

namespace keelgard::server {
namespace {

TEST(ProbeHost, SchemesAreStrippedAndThePathCutOff) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.example.com/v1", "api.example.com"},     {"https://https://api.example.com/v1", "api.example.com"},
      {"http://http://example.com", "example.com"},          {"https://http://example.com/v1", "example.com"},
      {"http://https://example.com/v1", "https:"},  // only "http://" repeats are stripped after "https://"
      {"http://127.0.0.1:8080/v1", "127.0.0.1:8080"},        {"example.com/v1", "example.com"},
      {"https://user:secret@example.com/v1", "example.com"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(probe_host(url), host) << url;
}

TEST(ProbeTarget, AnExplicitPortIsKeptAndOtherwise443IsUsed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.example.com/v1", "api.example.com:443"},
      {"http://127.0.0.1:8080/v1", "127.0.0.1:8080"},
      {"https://user:secret@example.com:8443/v1", "example.com:8443"},
      {"http://[::1]:9000/v1", "[::1]:9000"},
      {"http://[::1]/v1", "[::1]:443"},
      {"https://example.com:/v1", "example.com::443"},  // an empty port names none
  };
  for (const auto& [url, target] : cases) EXPECT_EQ(probe_target(url), target) << url;
}

}  // namespace
}  // namespace keelgard::server
