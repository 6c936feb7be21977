/*
 * Checks the three steps by which a request's Host header is judged: splitting it into host and
 * port, telling loopback hosts from others, and reaching a verdict. The verdict depends on the
 * Host headers, the address the server is bound to and a list of allowed hosts. It tells a missing
 * or malformed header apart from a well-formed one that is merely not allowed.
 */
#include "server/host_check.hpp"

#include <gtest/gtest.h>

namespace keelgard::server {
namespace {

// An empty port with parses set means that the text named no port. For a refused text, host and
// port are not looked at.
struct AuthorityCase {
  const char* text;
  bool parses;
  const char* host;
  const char* port;
};

TEST(HostCheck, AuthoritiesParseAsHostAndDigitPort) {
  // An IPv6 host keeps its brackets in the result, so "[::1]:9" gives "[::1]" and "9". A colon
  // must be followed by digits only, which rules out "host:" as well as "host:80x".
  const std::vector<AuthorityCase> cases = {
      {"localhost", true, "localhost", ""},
      {"127.0.0.1:8080", true, "127.0.0.1", "8080"},
      {"[::1]:9", true, "[::1]", "9"},
      {"[::1]", true, "[::1]", ""},
      {"evil.example:8080", true, "evil.example", "8080"},
      {"host:", false, "", ""},
      {"host:80x", false, "", ""},
      {"host:-1", false, "", ""},
      {"host:80:81", false, "", ""},
      {"[::1]x", false, "", ""},
      {"[::1", false, "", ""},
      {"[not-an-address]", false, "", ""},
      {"user@localhost", false, "", ""},
      {"localhost/x", false, "", ""},
      {"local host", false, "", ""},
      {":8080", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_host_authority(c.text);
    // A mismatch ends the test here, so an empty result further down can only be an expected
    // refusal.
    ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

TEST(HostCheck, LoopbackNamesAndAddresses) {
  // The whole 127.x.x.x range counts, as do names ending in ".localhost" and the long spelling of
  // ::1. Other ways of writing an address, such as 127.1, 0177.0.0.1 or the IPv4-mapped form, do
  // not.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"localhost", true},          {"LocalHost", true},           {"api.localhost", true},
      {"127.0.0.1", true},          {"127.255.3.4", true},         {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},  {"127.0.0.1.evil.example", false}, {"localhost.evil.example", false},
      {"evillocalhost", false},     {"128.0.0.1", false},          {"0.0.0.0", false},
      {"[2001:db8::1]", false},     {"[::ffff:127.0.0.1]", false}, {"2130706433", false},
      {"0177.0.0.1", false},        {"127.1", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

// The accept header comes first, so the host has to be found by name. An empty list gives a
// request without any Host, while a list of two repeats the header.
http::Headers with_host(std::initializer_list<const char*> values) {
  http::Headers headers;
  headers.add("accept", "*/*");
  for (const char* value : values) headers.add("host", value);
  return headers;
}

TEST(HostCheck, VerdictsOverBindAndAllowedHosts) {
  // An entry without a port allows any port, so gateway.test passes with 1234. An entry with a
  // port allows that one alone: pinned.test fails with 9001 and also without a port.
  const std::vector<std::string> allowed = {"gateway.test", "pinned.test:9000"};
  struct Case {
    http::Headers headers;
    const char* bind;
    HostVerdict verdict;
  };
  const std::vector<Case> cases = {
      {with_host({"127.0.0.1:8080"}), "127.0.0.1:8080", HostVerdict::allowed},
      {with_host({"GATEWAY.test:1234"}), "127.0.0.1:8080", HostVerdict::allowed},
      {with_host({"pinned.test:9000"}), "127.0.0.1:8080", HostVerdict::allowed},
      {with_host({"pinned.test:9001"}), "127.0.0.1:8080", HostVerdict::not_allowed},
      {with_host({"pinned.test"}), "127.0.0.1:8080", HostVerdict::not_allowed},
      {with_host({"192.168.1.5:8080"}), "192.168.1.5:8080", HostVerdict::allowed},
      {with_host({"192.168.1.5:8080"}), "0.0.0.0:8080", HostVerdict::not_allowed},
      {with_host({"[fd00::5]:8080"}), "[fd00::5]:8080", HostVerdict::allowed},
      {with_host({"evil.example"}), "127.0.0.1:8080", HostVerdict::not_allowed},
      {with_host({}), "127.0.0.1:8080", HostVerdict::missing},
      {with_host({""}), "127.0.0.1:8080", HostVerdict::missing},
      {with_host({"localhost", "evil.example"}), "127.0.0.1:8080", HostVerdict::malformed},
      {with_host({"localhost", "localhost"}), "127.0.0.1:8080", HostVerdict::allowed},
      {with_host({"localhost:http"}), "127.0.0.1:8080", HostVerdict::malformed},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& h : c.headers) shown += h.value + " ";
    EXPECT_EQ(check_host(c.headers, c.bind, allowed), c.verdict) << shown << "bind " << c.bind;
  }
}

}  // namespace
}  // namespace keelgard::server
