// Clients and upstreams that misbehave on purpose, against the real service
// with short client time limits: stalled streams and connections are closed
// within their limits and let go of their upstream transfers, streams reset
// before their handlers start cost nothing upstream and count nothing, and an
// oversized upstream answer is refused rather than held.

#include <gtest/gtest.h>

#include <functional>

#include "service_fixture.hpp"
#include "support/h2_frames.hpp"

namespace keelgard::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kBodyCap = 1024 * 1024;

std::string explain_request_body(bool stream) {
  return std::string(R"({"model":"gpt-4o","messages":[{"role":"user","content":"please explain"}],"stream":)") +
         (stream ? "true" : "false") + "}";
}

// An event stream far larger than every buffer between the upstream and a
// client that does not read, so that its writes stall for good.
Script endless_events() {
  Script script = Script::event_stream(std::vector<std::string>(256, "data: " + std::string(64 * 1024, 'x') + "\n\n"));
  script.ending = Ending::hold_open;
  return script;
}

Script events_then(Ending ending) {
  Script script = Script::event_stream({"data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"});
  script.ending = ending;
  return script;
}

class HostileClientsTest : public ChatServiceTest {
 protected:
  void SetUp() override {
    auto config = configure();
    config.server.client_header_timeout_secs = 1;
    config.server.client_body_timeout_secs = 1;
    config.server.client_write_timeout_secs = 1;
    config.server.max_upstream_body_bytes = kBodyCap;
    service_ = std::make_unique<RunningService>(config);
  }

  // The upstream connection that carried request number `index` is closed by the service.
  ::testing::AssertionResult upstream_released(std::size_t index) {
    const auto request = remote_.wait_for_request(index);
    if (!request) return ::testing::AssertionFailure() << "the upstream saw no request " << index;
    return remote_.wait_for_connection_closed(request->connection, kCloseBound);
  }
};

using Http2Stalls = HostileClientsTest;
using Http1Stalls = HostileClientsTest;
using ResetStreams = HostileClientsTest;

// What becomes of the upstream call a stalled client caused.
enum class UpstreamCall {
  none,      // never made: the request never arrived whole
  released,  // the service closes its connection
  failed,    // the upstream breaks off by itself
};

// What a client does on one HTTP/2 connection, and what it must get back on
// stream 1: a reset with this code, or (0) the whole connection closed.
struct Http2StallCase {
  std::string name;
  std::function<Script()> upstream;
  std::uint32_t initial_window;
  bool sends_whole_request;
  bool reads;
  std::uint32_t expected_reset;
  UpstreamCall upstream_call;
};

TEST_F(Http2Stalls, StalledStreamsAreClosedWithinTheLimitAndReleaseTheirUpstream) {
  const std::vector<Http2StallCase> cases = {
      {"zero window, streamed answer", [] { return events_then(Ending::hold_open); }, 0, true, true, h2::kCancel,
       UpstreamCall::released},
      {"HEADERS without END_STREAM", [] { return events_then(Ending::complete); }, 65535, false, true, h2::kCancel,
       UpstreamCall::none},
      {"client never reads", endless_events, 0x7fffffff, true, false, 0, UpstreamCall::released},
      // INTERNAL_ERROR, not the CANCEL of a time limit: the failure itself reached the client.
      {"upstream fails during a zero-window stall", [] { return events_then(Ending::cut_off); }, 0, true, true,
       h2::kInternalError, UpstreamCall::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t calls_before = remote_.requests().size();
    remote_.respond_with([&](const RecordedRequest&) { return c.upstream(); });
    h2::RawConnection client(service_->port(), c.reads ? 0 : 4096);
    std::string opening = std::string(h2::kPreface) + h2::settings({{h2::kInitialWindowSize, c.initial_window}});
    if (c.initial_window == 0x7fffffff) opening += h2::window_update(0, 0x7fffffff - 65535);
    opening += h2::headers(1, h2::request_fields("POST", "/v1/chat/completions"), false);
    if (c.sends_whole_request) opening += h2::data(1, explain_request_body(true), true);
    client.send(opening);

    if (c.upstream_call == UpstreamCall::released) {
      EXPECT_TRUE(upstream_released(calls_before));
    }
    if (c.expected_reset != 0) {
      const auto reset = client.wait_for(
          [](const h2::Frame& f) { return f.type == h2::kRstStream && f.stream == 1; }, kCloseBound);
      ASSERT_TRUE(reset.has_value()) << "no RST_STREAM on stream 1";
      EXPECT_EQ(reset->error_code(), c.expected_reset);
    }
    // With its stream gone the connection is idle, and closes after the head limit.
    EXPECT_TRUE(client.wait_until_closed(kCloseBound));
    if (c.upstream_call == UpstreamCall::none) {
      EXPECT_EQ(remote_.requests().size(), calls_before) << "no upstream call expected";
    }
  }
}

// What an HTTP/1.1 client does, and what the upstream must have seen.
struct Http1StallCase {
  std::string name;
  std::string request;
  bool upstream_called;
};

TEST_F(Http1Stalls, StalledConnectionsAreClosedWithinTheLimitAndReleaseTheirUpstream) {
  const std::string streamed = explain_request_body(true);
  const std::vector<Http1StallCase> cases = {
      {"body never sent",
       "POST /v1/chat/completions HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n",
       false},
      {"client never reads",
       "POST /v1/chat/completions HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(streamed.size()) + "\r\n\r\n" + streamed,
       true},
  };
  remote_.respond_with([](const RecordedRequest&) { return endless_events(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t calls_before = remote_.requests().size();
    h2::RawConnection client(service_->port(), 4096);  // plain bytes; only the socket handling is shared
    client.send(c.request);
    if (c.upstream_called) {
      EXPECT_TRUE(upstream_released(calls_before));
    }
    EXPECT_TRUE(client.wait_until_closed(kCloseBound));
    if (!c.upstream_called) {
      EXPECT_EQ(remote_.requests().size(), calls_before);
    }
  }
}

TEST_F(ResetStreams, StreamsResetInTheSameWriteAsTheirRequestCostNothingAndCountNothing) {
  remote_.respond_with(events_then(Ending::complete));
  h2::RawConnection client(service_->port());
  std::string flood = std::string(h2::kPreface) + h2::settings({});
  for (std::uint32_t id = 1; id <= 99; id += 2) {
    flood += h2::headers(id, h2::request_fields("POST", "/v1/chat/completions"), false);
    flood += h2::data(id, explain_request_body(true), true);
    flood += h2::rst_stream(id, h2::kCancel);
  }
  // One request that is kept: once it is answered, every earlier frame has
  // been read and every handler that would start has started.
  flood += h2::headers(101, h2::request_fields("POST", "/v1/chat/completions"), false);
  flood += h2::data(101, explain_request_body(true), true);
  client.send(flood);
  const auto end = client.wait_for(
      [](const h2::Frame& f) { return f.stream == 101 && (f.flags & h2::kEndStream) != 0; }, kCloseBound);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->type, h2::kData);

  EXPECT_EQ(remote_.requests().size(), 1U);
  const std::string document = stats();
  EXPECT_NE(document.find(R"("requests_processed":1)"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("stream_requests":1)"), std::string::npos) << document;
}

TEST_F(ResetStreams, ConnectionWhoseStreamsAreMostlyResetIsClosed) {
  h2::RawConnection client(service_->port());
  std::string flood = std::string(h2::kPreface) + h2::settings({});
  for (std::uint32_t id = 1; id <= 2 * 150; id += 2) {
    flood += h2::headers(id, h2::request_fields("GET", "/health"), true);
    flood += h2::rst_stream(id, h2::kCancel);
  }
  client.send(flood);
  const auto goaway = client.wait_for([](const h2::Frame& f) { return f.type == h2::kGoaway; }, kCloseBound);
  ASSERT_TRUE(goaway.has_value());
  EXPECT_EQ(goaway->error_code(), h2::kEnhanceYourCalm);
  EXPECT_TRUE(client.wait_until_closed(kCloseBound));
  EXPECT_EQ(service_->get("/health").status, 200) << "the service itself carries on";
}

using UpstreamBodyCap = HostileClientsTest;

TEST_P(UpstreamBodyCap, NonStreamedAnswerAboveTheCapIsAnUpstreamError) {
  const auto answer_of = [](std::size_t size) {
    std::string body = R"({"id":"c1","object":"chat.completion","choices":[],"pad":")";
    body += std::string(size - body.size() - 2, 'p') + "\"}";
    return body;
  };
  struct Case {
    std::size_t size;
    unsigned status;
  };
  for (const Case c : {Case{kBodyCap, 200}, Case{kBodyCap + 1, 502}}) {
    SCOPED_TRACE(c.size);
    remote_.respond_with(Script::json(200, answer_of(c.size)));
    const auto response = service_->get("/v1/chat/completions", GetParam(), {{"Content-Type", "application/json"}},
                                         "POST", explain_request_body(false));
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.body.size(), c.size);
    }
    if (c.status == 502) {
      EXPECT_NE(response.body.find(R"("code":"UPSTREAM_ERROR")"), std::string::npos) << response.body;
    }
  }
  EXPECT_EQ(log_.count("is larger than the limit of 1048576 bytes (max_upstream_body_bytes)"), 1U);
}

INSTANTIATE_TEST_SUITE_P(Protocols, UpstreamBodyCap,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace keelgard::testing
