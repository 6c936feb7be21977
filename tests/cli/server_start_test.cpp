/*
 * Starts the binary on a loopback port and talks to it over raw sockets, covering a port already
 * taken, a health request and an API key read from the environment. A probe socket lets the kernel
 * pick the port and is closed before the child starts, so that the child can bind it. Tests with a
 * running server wait for its start line, retry a plain HTTP request until something answers, then
 * kill the process before collecting its output.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "keelgard_process.hpp"

namespace keelgard::cli_testing {
namespace {

// A TCP socket on 127.0.0.1 with a kernel-chosen port; listening when asked.
class LoopbackSocket {
 public:
  // The zeroed address leaves the port at 0, which asks the kernel for a free one.
  explicit LoopbackSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    // The order matters: getsockname can report the chosen port only after bind, and it overwrites
    // address with it. Each step is skipped once an earlier one has failed.
    if (::bind(fd_, raw, sizeof address) != 0 || (listening && ::listen(fd_, 1) != 0) ||
        ::getsockname(fd_, raw, &length) != 0) {
      ADD_FAILURE() << "could not set up a loopback socket";
    }
    // The port is held in network byte order and is converted here, so port() can be put into a
    // configuration as it is.
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { ::close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  unsigned port() const { return port_; }

 private:
  // Held until destruction, so the port stays taken for as long as the object lives.
  int fd_;
  unsigned port_ = 0;
};

// One HTTP/1.1 exchange on a fresh connection; empty when nobody answers.
std::string http_get(unsigned port, std::string_view path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string response;
  // A refused connection leaves response empty, which is what the callers' retry loops test for.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Reads until the peer closes (0) or an error (-1). The Connection: close header asks the
      // server to close after its answer, so no Content-Length has to be parsed.
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        response.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return response;
}

std::string config_binding(unsigned port) {
  return "server:\n  bind: \"127.0.0.1:" + std::to_string(port) + "\"\n";
}

TEST(ServerStart, AddressInUseExits1AfterTheStartLine) {
  // Stays in scope for the whole test, so the port is still occupied when the child tries to bind
  // it.
  LoopbackSocket occupied(/*listening=*/true);
  Workspace workspace;
  workspace.write("keelgard.yaml", config_binding(occupied.port()));
  const auto result = run_keelgard(workspace.options({}));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.out.find("Starting KEELGARD proxy server on 127.0.0.1:" + std::to_string(occupied.port())),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
  // Exactly one newline means the error is a single line, with nothing else written to standard
  // error.
  EXPECT_EQ(std::ranges::count(result.err, '\n'), 1) << result.err;
}

TEST(ServerStart, StartedServerAnswersHealth) {
  unsigned port = 0;
  {
    // The inner scope closes the probe before the child starts; if it were still open, the child's
    // bind would fail.
    LoopbackSocket probe(/*listening=*/false);  // a port that was free a moment ago
    port = probe.port();
  }
  Workspace workspace;
  workspace.write("keelgard.yaml", config_binding(port));
  KeelgardProcess process(workspace.options({}));
  ASSERT_TRUE(process.wait_for_output("Starting KEELGARD proxy server on")) << process.out() << process.err();

  // The start line comes just before the bind: retry briefly until it listens.
  std::string response;
  // 200 attempts with 50 ms pauses give the server about 10 s to begin listening.
  for (int attempt = 0; attempt < 200 && response.empty(); ++attempt) {
    response = http_get(port, "/health");
    if (response.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200")) << response;
  // A running server does not end by itself, so without the kill finish() would wait out its whole
  // limit. The exit status is not checked for that reason.
  process.kill();
  const auto result = process.finish();
  EXPECT_EQ(result.err, "");
}

TEST(ServerStart, KeyFromTheEnvironmentIsUsedAndNeverShown) {
  unsigned port = 0;
  {
    LoopbackSocket probe(/*listening=*/false);
    port = probe.port();
  }
  Workspace workspace;
  workspace.write("keelgard.yaml", config_binding(port) +
                                       "upstreams:\n  - name: openai\n    url: https://api.openai.com/v1\n"
                                       "    api_key_env: KG_TEST_KEY\n");
  // The most verbose level is asked for, so that the search for the key covers as much log output
  // as possible.
  auto options = workspace.options({"-l", "trace"});
  options.env.emplace_back("KG_TEST_KEY", "sk-env-secret-4711");
  KeelgardProcess process(options);
  ASSERT_TRUE(process.wait_for_output("Starting KEELGARD proxy server on")) << process.out() << process.err();

  std::string stats;
  for (int attempt = 0; attempt < 200 && stats.empty(); ++attempt) {
    stats = http_get(port, "/stats");
    if (stats.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Shows that the key was picked up from KG_TEST_KEY; without this, its absence from the outputs
  // below would prove nothing.
  EXPECT_NE(stats.find(R"({"has_api_key":true,"models":[],"name":"openai")"), std::string::npos) << stats;
  process.kill();
  const auto result = process.finish();
  // Searches for the start of the key, so a value cut off after that prefix would be found too.
  EXPECT_EQ(stats.find("sk-env-secret"), std::string::npos);
  EXPECT_EQ(result.out.find("sk-env-secret"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("sk-env-secret"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace keelgard::cli_testing
