// Upstream answer heads kept inside their bounds, over real sockets on
// HTTP/1.1 and HTTP/2: a head too large, with too many fields or not a head
// at all is a 502 on every route, and leaves no socket behind on either side;
// a field that could split a head downstream (control bytes in its value, a
// name that is no token) is dropped, never relayed, and logged.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

using namespace std::chrono_literals;
// Open descriptors of this process: the service runs in it.
std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// IPv4 sockets in CLOSE-WAIT (the peer closed, we did not) with `port` at
// either end.
std::size_t close_wait_sockets(unsigned port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port_of = [](const std::string& address) {
      return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
    };
    if (state == "08" && (port_of(local) == port || port_of(remote) == port)) ++count;
  }
  return count;
}

struct Route {
  std::string name;
  std::string path;
  std::string body;
};

const std::vector<Route> kRoutes = {
    {"pass-through", "/v1/embeddings", R"({"model":"text-embedding-3-small","input":"x"})"},
    {"chat", "/v1/chat/completions", R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}]})"},
    {"chat streamed", "/v1/chat/completions",
     R"({"model":"gpt-4o","stream":true,"messages":[{"role":"user","content":"hi"}]})"},
    {"Messages", "/v1/messages", R"({"model":"claude-x","max_tokens":64,"messages":[{"role":"user","content":"hi"}]})"},
    {"Messages streamed", "/v1/messages",
     R"({"model":"claude-x","max_tokens":64,"stream":true,"messages":[{"role":"user","content":"hi"}]})"},
    {"Responses", "/v1/responses", R"({"model":"gpt-x","input":"hi"})"},
    {"Responses streamed", "/v1/responses", R"({"model":"gpt-x","input":"hi","stream":true})"},
};

Script answer_with(std::vector<http::Header> headers) {
  Script script = Script::json(200, R"({"ok":true})");
  script.headers.insert(script.headers.end(), headers.begin(), headers.end());
  return script;
}

// `count` fields named x-field-N, each with a value of `size` bytes.
std::vector<http::Header> many_fields(std::size_t count, std::size_t size = 1) {
  std::vector<http::Header> fields;
  for (std::size_t i = 0; i < count; ++i) fields.push_back({fmt::format("x-field-{}", i), std::string(size, 'v')});
  return fields;
}

class UpstreamHeads : public ChatServiceTest {
 protected:
  // Every route reaches the fake servers: the local one for Messages too,
  // and the remote one as the Messages catch-all.
  void SetUp() override {
    auto config = configure();
    config.llm.messages_endpoint = local_.url("/v1/messages");
    config.server.messages_upstream_url = remote_.url("/v1");
    service_ = std::make_unique<RunningService>(config);
  }

  // The dialect routes go straight to the remote side where they can.
  FetchResponse post(const Route& route) {
    return service_->get(route.path, GetParam(), {{"Content-Type", "application/json"}, {"X-Keelgard-Bypass", "true"}},
                         "POST", route.body);
  }

  // Both fake servers answer every request with `script`.
  void everyone_answers(const Script& script) {
    local_.respond_with(script);
    remote_.respond_with(script);
  }
};

TEST_P(UpstreamHeads, AHeadPastItsBoundsOrNoHeadAtAllIs502OnEveryRoute) {
  struct Case {
    std::string name;
    std::vector<http::Header> headers;
    std::string log;  // the reason in the warning
  };
  const std::vector<Case> cases = {
      {"70 KB in one field", {{"x-big", std::string(70 * 1024, 'a')}}, "larger than the limit of 65536 bytes"},
      {"70 KB over many fields", many_fields(70, 1000), "larger than the limit of 65536 bytes"},
      {"101 fields", many_fields(101), "more than 100 header fields"},
      // curl refuses this one itself, before the head reaches keelgard's own check.
      {"a line that is no field", {{"x-a", "1\r\nno colon here"}}, ""},
      {"NUL in a value", {{"x-nul", std::string("a\0b", 3)}}, ""},
      {"1 MiB in one field", {{"x-huge", std::string(1024 * 1024, 'a')}}, ""},
  };
  for (const auto& c : cases) {
    everyone_answers(answer_with(c.headers));
    for (const auto& route : kRoutes) {
      SCOPED_TRACE(c.name + " on " + route.name);
      const auto response = post(route);
      EXPECT_EQ(response.error, "") << "the client must get a whole answer";
      EXPECT_EQ(response.status, 502) << response.body;
      EXPECT_NE(response.body.find("rror"), std::string::npos) << response.body;
    }
    if (!c.log.empty()) {
      EXPECT_GT(log_.count(c.log), 0U) << c.name;
    }
  }
}

// Each refused head closes both connections at once: after a hundred of
// them no socket waits half-closed and the descriptors are back where they were.
TEST_P(UpstreamHeads, RefusedHeadsLeaveNoSocketBehind) {
  remote_.respond_with(Script::json(200, R"({"ok":true})"));
  const Route passthrough = kRoutes.front();
  ASSERT_EQ(post(passthrough).status, 200);
  const std::size_t idle = open_descriptors();

  remote_.respond_with(answer_with({{"x-big", std::string(70 * 1024, 'a')}}));
  for (int i = 0; i < 100; ++i) {
    const auto response = post(passthrough);
    ASSERT_EQ(response.status, 502) << "answer " << i << ": " << response.error;
  }
  EXPECT_TRUE(eventually([&] { return close_wait_sockets(service_->port()) == 0; }, "no client socket in CLOSE-WAIT"))
      << close_wait_sockets(service_->port());
  EXPECT_TRUE(eventually([&] { return close_wait_sockets(remote_.port()) == 0; }, "no upstream socket in CLOSE-WAIT"))
      << close_wait_sockets(remote_.port());
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= idle; }, "descriptors back to their idle number"))
      << open_descriptors() << " open, " << idle << " when idle";
  EXPECT_GE(remote_.connections_accepted(), 100U) << "every refused answer's connection was closed, none reused";
}

TEST_P(UpstreamHeads, FieldsThatCouldSplitAHeadAreDroppedAndTheRestRelayed) {
  struct Case {
    std::string name;
    http::Header field;
    bool relayed;
    bool recorded;  // as a rate limit the dialect routes keep: plain text only
  };
  const std::vector<Case> cases = {
      {"bare CR", {"x-bare-cr", "a\rx-inj-cr: 1"}, false, false},
      {"control bytes", {"x-ctl", "\x01\x7f"}, false, false},
      {"name with a trailing space", {"x-trailing-space ", "1"}, false, false},
      {"tab inside a value", {"x-tab", "a\tb"}, true, true},
      {"obs-text", {"x-obs", "caf\xe9 \x80\xff"}, true, false},
  };
  const std::vector<Route> routes = {kRoutes[0], kRoutes[5]};
  for (const auto& c : cases) {
    // As a rate-limit field too: those the dialect routes copy and record.
    const std::string rate_limit = "x-ratelimit-" + c.field.name.substr(2);
    remote_.respond_with(answer_with({{"x-before", "1"}, c.field, {rate_limit, c.field.value}, {"x-after", "2"}}));
    for (const auto& route : routes) {
      SCOPED_TRACE(c.name + " on " + route.name);
      const std::size_t warnings = log_.count("invalid header field(s) dropped");
      const auto response = post(route);
      EXPECT_EQ(response.error, "");
      EXPECT_EQ(response.status, 200) << response.body;
      EXPECT_FALSE(response.has_header("x-inj-cr"));
      const std::string trimmed_name = c.field.name.substr(0, c.field.name.find(' '));
      if (route.name == "pass-through") {
        EXPECT_EQ(response.header("x-before"), "1");
        EXPECT_EQ(response.header("x-after"), "2");
        EXPECT_EQ(response.has_header(trimmed_name), c.relayed);
        if (c.relayed) {
          EXPECT_EQ(response.header(c.field.name), c.field.value);
        }
      }
      const bool rate_limit_relayed = route.name == "pass-through" ? c.relayed : c.recorded;
      EXPECT_EQ(response.has_header(rate_limit.substr(0, rate_limit.find(' '))), rate_limit_relayed);
      if (rate_limit_relayed) {
        EXPECT_EQ(response.header(rate_limit), c.field.value);
      }
      EXPECT_EQ(log_.count("invalid header field(s) dropped"), warnings + (c.relayed ? 0 : 1));
    }
  }
  EXPECT_EQ(log_.count(R"(2 invalid header field(s) dropped, the first named "x-trailing-space ")"), 2U);
  EXPECT_EQ(log_.count(R"(the first named "x-ctl")"), 2U);
  const std::string stats = service_->get("/stats").body;
  EXPECT_EQ(stats.find("inj"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("x-ratelimit-ctl"), std::string::npos) << stats;
}

INSTANTIATE_TEST_SUITE_P(Protocols, UpstreamHeads,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge), protocol_name);

}  // namespace
}  // namespace keelgard::testing
