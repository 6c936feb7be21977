// Requests whose Host the service does not answer to are refused on every
// route, in the route's error shape, before anything reaches an upstream.

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

struct HostCase {
  const char* host;  // "" sends no Host at all
  long status;
};

// The refused names include one that merely begins with a loopback address, so a prefix match
// would wrongly accept it. A port that is not a number makes the header malformed, hence 400
// rather than 403. Of the accepted rows only gateway.test comes from the configured list; the
// others are loopback names and addresses, accepted without being listed, in any case and with any
// port.
const HostCase kHosts[] = {
    {"evil.example", 403},
    {"evil.example:8080", 403},
    {"127.0.0.1.evil.example", 403},
    {"[2001:db8::1]:8080", 403},
    {"127.0.0.1:80x", 400},
    {"gateway.test:8443", 200},
    {"LOCALHOST:1234", 200},
    {"api.localhost", 200},
    {"127.9.9.9", 200},
    {"[::1]:9", 200},
};

class HostCheckTest : public ::testing::TestWithParam<HttpVersion> {
 protected:
  HostCheckTest() {
    auto config = one_upstream_config(remote_);
    config.server.allowed_hosts = {"gateway.test"};
    service_ = std::make_unique<RunningService>(std::move(config));
  }

  FetchResponse call(const ServiceRouteCall& route, const char* host) {
    return service_->get(route.path, GetParam(), {{"Host", host}, {"content-type", "application/json"}},
                         route.method, route.body);
  }

  // Declared before service_ so that it is destroyed after it: the service's configuration points
  // at this upstream.
  FakeUpstream remote_;
  std::unique_ptr<RunningService> service_;
};

TEST_P(HostCheckTest, EveryRouteAnswersOnlyHostsItKnows) {
  for (const auto& route : kServiceRoutes) {
    for (const auto& host : kHosts) {
      // The count doubles as the index of the next request: with 3 recorded so far, a forwarded
      // call becomes number 3.
      const auto before = remote_.requests().size();
      const auto response = call(route, host.host);
      SCOPED_TRACE(std::string(route.name) + " Host " + host.host + ": " + response.body + response.error);
      EXPECT_EQ(response.status, host.status);
      if (host.status == 200) {
        if (route.forwards) {
          // Waiting also settles the count, so that a late arrival is not blamed on the next,
          // refused host.
          EXPECT_TRUE(remote_.wait_for_request(before));
        }
        continue;
      }
      EXPECT_EQ(remote_.requests().size(), before) << "a refused request was forwarded";
      EXPECT_EQ(response.header("content-type"), "application/json");
      if (host.status == 403) {
        EXPECT_NE(response.body.find("server.allowed_hosts"), std::string::npos);
      }
    }
  }
}

TEST_P(HostCheckTest, RefusalsTakeTheRouteErrorShape) {
  // The indexes rely on the order of kServiceRoutes: chat, messages, responses.
  const auto chat = call(kServiceRoutes[0], "evil.example");
  // rfind with position 0 can match only at the start, so a result of 0 means the body begins with
  // this text.
  EXPECT_EQ(chat.body.rfind(R"({"error":{"code":"HOST_NOT_ALLOWED","message":"Host not allowed: )", 0), 0U)
      << chat.body;
  const auto messages = call(kServiceRoutes[1], "evil.example");
  EXPECT_EQ(messages.body.rfind(R"({"type":"error","error":{"type":"permission_error","message":"Host not)", 0), 0U)
      << messages.body;
  const auto responses = call(kServiceRoutes[2], "evil.example");
  EXPECT_EQ(responses.body.rfind(R"({"error":{"message":"Host not allowed: )", 0), 0U) << responses.body;
  // The code follows the variable message here, so it is searched for separately.
  EXPECT_NE(responses.body.find(R"("code":"HOST_NOT_ALLOWED")"), std::string::npos) << responses.body;
}

INSTANTIATE_TEST_SUITE_P(Protocols, HostCheckTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge));

// HTTP/1.1 makes Host mandatory; curl's HTTP/2 always sends :authority.
TEST(HostCheckHttp1, RequestWithoutHostIsMalformed) {
  RunningService service(test_config());
  for (const auto& route : kServiceRoutes) {
    const auto response = service.get(route.path, HttpVersion::http1, {{"Host", ""}}, route.method, route.body);
    EXPECT_EQ(response.status, 400) << route.name;
    EXPECT_NE(response.body.find("Missing Host header"), std::string::npos) << route.name << ": " << response.body;
  }
}

}  // namespace
}  // namespace keelgard::testing
