// Shutting down without breaking answers: requests in flight finish (streams
// whole), new connections are refused, idle ones close at once, and what
// outlasts the grace period is cut.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "service_fixture.hpp"
#include "stream_client.hpp"
#include "support/h2_frames.hpp"

namespace keelgard::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kInFlightEvents = {
    "data: {\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\n\n",
    "data: {\"choices\":[{\"delta\":{\"content\":\"two\"}}]}\n\n",
    "data: [DONE]\n\n",
};
const std::string kStreamBody =
    R"({"model":"remote-model","messages":[{"role":"user","content":"hi"}],"stream":true})";

Script gated(Script script) {
  script.gated = true;
  return script;
}

class GracefulStopBase : public ::testing::Test {
 protected:
  std::unique_ptr<RunningService> start(std::uint64_t grace_secs) {
    auto config = test_config();
    config.llm.endpoint = remote_.url("/local/v1/chat/completions");
    config.server.upstream_url = remote_.url("/v1");
    config.server.shutdown_grace_secs = grace_secs;
    return std::make_unique<RunningService>(std::move(config));
  }

  FakeUpstream remote_;
};

class GracefulStopTest : public GracefulStopBase, public ::testing::WithParamInterface<HttpVersion> {
 protected:
  FetchRequest chat(const RunningService& service, const std::string& body) const {
    FetchRequest request{.method = "POST",
                         .url = service.url("/v1/chat/completions"),
                         .headers = {{"Content-Type", "application/json"}},
                         .body = body};
    request.version = GetParam();
    return request;
  }

  // New connections are refused once the listener has closed, which the
  // shutdown does on the service's own thread soon after it is asked to.
  static ::testing::AssertionResult refuses_connections(const RunningService& service) {
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < until) {
      if (service.get("/health").status == 0) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(10ms);
    }
    return ::testing::AssertionFailure() << "a new connection was still served";
  }
};

TEST_P(GracefulStopTest, StreamInFlightCompletesWholeWhileNewConnectionsAreRefused) {
  remote_.respond_with(gated(Script::event_stream(kInFlightEvents)));
  auto service = start(30);
  StreamClient client(chat(*service, kStreamBody));
  remote_.release_chunks(1);
  ASSERT_TRUE(client.wait_for_body(kInFlightEvents[0]));

  service->shut_down();
  EXPECT_TRUE(refuses_connections(*service));
  EXPECT_FALSE(service->wait_stopped(100ms)) << "stopped with a stream in flight";

  remote_.release_chunks(kInFlightEvents.size() - 1);
  const auto response = client.finish();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.body, kInFlightEvents[0] + kInFlightEvents[1] + kInFlightEvents[2]);
  EXPECT_TRUE(service->wait_stopped(kWaitLimit));
}

TEST_P(GracefulStopTest, StreamOutlastingTheGraceIsCutAndServingEnds) {
  remote_.respond_with(gated(Script::event_stream(kInFlightEvents)));
  auto service = start(1);
  StreamClient client(chat(*service, kStreamBody));
  remote_.release_chunks(1);
  ASSERT_TRUE(client.wait_for_body(kInFlightEvents[0]));

  service->shut_down();
  // The grace period and a second for the rest.
  EXPECT_TRUE(service->wait_stopped(2s));
  service.reset();  // what the process does next: everything still open goes
  const auto response = client.finish();
  EXPECT_NE(response.error, "") << "a cut stream must not look complete";
  EXPECT_EQ(response.body, kInFlightEvents[0]);
}

INSTANTIATE_TEST_SUITE_P(Protocols, GracefulStopTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge));

// A plain HTTP/1.1 client socket; every read is bounded.
class Http1Socket {
 public:
  explicit Http1Socket(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Http1Socket() { ::close(fd_); }
  Http1Socket(const Http1Socket&) = delete;
  Http1Socket& operator=(const Http1Socket&) = delete;

  bool send(std::string_view bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `text` has arrived; false if the peer closed or time ran out.
  bool read_until(std::string_view text, std::chrono::milliseconds limit = kWaitLimit) {
    while (received_.find(text) == std::string::npos)
      if (read_some(limit) <= 0) return false;
    return true;
  }
  // True when the peer closes within `limit` (anything it sends is kept).
  bool closed_within(std::chrono::milliseconds limit) {
    for (;;) {
      const auto n = read_some(limit);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }
  const std::string& received() const { return received_; }

 private:
  // Bytes read, 0 at the end of the stream, -1 when nothing came in time.
  ssize_t read_some(std::chrono::milliseconds limit) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return -1;
    char buffer[4096];
    const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
    return n < 0 ? 0 : n;
  }

  int fd_;
  bool connected_ = false;
  std::string received_;
};

// Raw sockets: what a drain does to each kind of connection, frame by frame.
using GracefulStopRawTest = GracefulStopBase;

TEST_F(GracefulStopRawTest, IdleHttp1ConnectionsCloseAtOnce) {
  auto service = start(30);
  Http1Socket idle(service->port());
  ASSERT_TRUE(idle.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(idle.read_until("\"status\":\"healthy\""));
  Http1Socket silent(service->port());  // connected, has sent nothing

  service->shut_down();
  EXPECT_TRUE(idle.closed_within(kWaitLimit));
  EXPECT_TRUE(silent.closed_within(kWaitLimit));
  // Far inside the 30 s of grace: nothing held the shutdown up.
  EXPECT_TRUE(service->wait_stopped(kWaitLimit));
}

TEST_F(GracefulStopRawTest, AnswerInFlightClosesItsConnection) {
  remote_.respond_with(gated(Script::json(200, R"({"choices":[]})")));
  auto service = start(30);
  Http1Socket client(service->port());
  ASSERT_TRUE(client.send("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " +
                          std::to_string(kWholeBody.size()) + "\r\n\r\n" + kWholeBody));
  ASSERT_TRUE(remote_.wait_for_request());

  service->shut_down();
  remote_.release_chunks(1);
  ASSERT_TRUE(client.closed_within(kWaitLimit));
  EXPECT_EQ(client.received().rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << client.received();
  EXPECT_NE(client.received().find("Connection: close\r\n"), std::string::npos) << client.received();
  EXPECT_NE(client.received().find(R"({"choices":[]})"), std::string::npos);
  EXPECT_TRUE(service->wait_stopped(kWaitLimit));
}

TEST_F(GracefulStopRawTest, Http2ConnectionGetsGoawayFinishesItsStreamAndCloses) {
  remote_.respond_with(gated(Script::event_stream(kInFlightEvents)));
  auto service = start(30);
  h2::RawConnection busy(service->port());
  busy.send(std::string(h2::kPreface) + h2::settings({}) +
            h2::headers(1, h2::request_fields("POST", "/v1/chat/completions"), false) +
            h2::data(1, kStreamBody, true));
  h2::RawConnection idle(service->port());
  idle.send(std::string(h2::kPreface) + h2::settings({}));
  // Only a connection whose HTTP/2 session is up is owed a GOAWAY: one still
  // being told apart from HTTP/1.1 when the stop comes is simply closed.
  const auto is_settings = [](const h2::Frame& f) { return f.type == h2::kSettings; };
  ASSERT_TRUE(idle.wait_for(is_settings, kWaitLimit));
  ASSERT_TRUE(remote_.wait_for_request());

  service->shut_down();
  const auto is_goaway = [](const h2::Frame& f) { return f.type == h2::kGoaway; };
  const auto idle_goaway = idle.wait_for(is_goaway, kWaitLimit);
  ASSERT_TRUE(idle_goaway);
  EXPECT_EQ(idle_goaway->error_code(), h2::kNoError);
  EXPECT_TRUE(idle.wait_until_closed(kWaitLimit));

  const auto busy_goaway = busy.wait_for(is_goaway, kWaitLimit);
  ASSERT_TRUE(busy_goaway);
  ASSERT_GE(busy_goaway->payload.size(), 4U);
  EXPECT_EQ(busy_goaway->payload.substr(0, 4), std::string("\0\0\0\1", 4)) << "stream 1 is still to be answered";
  remote_.release_chunks(kInFlightEvents.size());
  std::string body;
  const auto last = busy.wait_for(
      [&](const h2::Frame& f) {
        if (f.type == h2::kData && f.stream == 1) body += f.payload;
        return f.stream == 1 && (f.flags & h2::kEndStream) != 0;
      },
      kWaitLimit);
  ASSERT_TRUE(last) << "the stream did not end";
  EXPECT_EQ(body, kInFlightEvents[0] + kInFlightEvents[1] + kInFlightEvents[2]);
  EXPECT_TRUE(busy.wait_until_closed(kWaitLimit));
  EXPECT_TRUE(service->wait_stopped(kWaitLimit));
}

}  // namespace
}  // namespace keelgard::testing
