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

TEST(LossyUtf8, InvalidSequencesBecomeOneReplacementEach) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xE2\x82"
       "A",
       fffd + "A"},                          // a sequence cut short counts once
      {"end\xC3", "end" + fffd},             // and so does one cut off by the end
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate is no start at all
      {"\xC0\xAF", fffd + fffd},             // nor is an overlong lead
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_utf8(bytes), text);
}

}  // namespace
}  // namespace keelgard::server
