/*
 * Probes TCP targets on the local machine and reads the outcome from the captured log, since the
 * tests take no result from the probe call itself. The fixture runs the event loop on its own
 * thread, while the test thread starts a probe and waits for its log line. The outcomes covered
 * are a port that listens, one that is closed, a target that does not resolve and a host that
 * never answers.
 */
#include "server/probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

#include "support/log_capture.hpp"

namespace keelgard::server {
namespace {

namespace asio = boost::asio;

// Runs an event loop on a thread for the probes to use.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // The thread has to be joined before the fixture goes away, because destroying a joinable
    // std::thread ends the program. stop() makes run() return even while connects are still
    // pending.
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  testing::LogCapture log_;
  asio::io_context io_;
  // Keeps run() from returning before a test has given the loop any work.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{io_.get_executor()};
  std::thread thread_;
  // Declared after io_, so the sockets are destroyed before the context they belong to.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers_;  // closed after the loop has stopped
};

TEST_F(ProbeTest, ListeningPortIsReachable) {
  // Port 0 lets the system choose a free port, which is then read back for the target.
  asio::ip::tcp::acceptor listener(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto target = "127.0.0.1:" + std::to_string(listener.local_endpoint().port());
  probe_upstream(io_.get_executor(), target);
  EXPECT_TRUE(log_.wait_for("TCP probe " + target + " \u2192 reachable"));
}

TEST_F(ProbeTest, ClosedPortIsUnreachable) {
  std::uint16_t port = 0;
  {
    // The listener closes at the end of this block, leaving a port number that was just free and
    // that nobody listens on.
    asio::ip::tcp::acceptor listener(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = listener.local_endpoint().port();
  }
  const auto target = "127.0.0.1:" + std::to_string(port);
  probe_upstream(io_.get_executor(), target);
  ASSERT_TRUE(log_.wait_for("TCP probe " + target + " \u2192 unreachable: "));
  EXPECT_EQ(log_.lines().back().level, spdlog::level::err);
}

TEST_F(ProbeTest, HostWithAPortAlreadyDoesNotResolve) {
  probe_upstream(io_.get_executor(), "127.0.0.1:8080:443");
  EXPECT_TRUE(log_.wait_for("TCP probe 127.0.0.1:8080:443 \u2192 unreachable: "));
}

TEST_F(ProbeTest, SilentHostTimesOut) {
  // A listener whose backlog is full never completes another handshake.
  asio::ip::tcp::acceptor listener(io_);
  listener.open(asio::ip::tcp::v4());
  listener.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  listener.listen(0);
  const auto endpoint = listener.local_endpoint();
  for (int i = 0; i < 8; ++i) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io_);
    socket->async_connect(endpoint, [](boost::system::error_code) {});
    // The sockets must stay alive: destroying one would cancel its connect and could free the
    // place it takes in the backlog. Nothing ever accepts them.
    fillers_.push_back(std::move(socket));
  }
  const auto target = "127.0.0.1:" + std::to_string(endpoint.port());
  probe_upstream(io_.get_executor(), target, std::chrono::milliseconds(300));
  EXPECT_TRUE(log_.wait_for("TCP probe " + target + " \u2192 "));
  EXPECT_EQ(log_.count("timed out (5s)"), 1U) << "a full backlog should leave the probe hanging";
}

}  // namespace
}  // namespace keelgard::server
