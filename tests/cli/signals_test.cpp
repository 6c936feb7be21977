// The real binary under SIGTERM and SIGINT: it drains and exits 0, cuts what
// outlasts its grace period, and ends at once on a second signal.

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include "keelgard_process.hpp"
#include "support/curl_fetch.hpp"
#include "support/fake_upstream.hpp"

namespace keelgard::cli_testing {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpstream;
using testing::FetchRequest;
using testing::Script;

// The model name and the stream flag make this a streamed request that start_held_stream answers
// from the fake upstream.
const std::string kStreamBody =
    R"({"model":"remote-model","messages":[{"role":"user","content":"hi"}],"stream":true})";

// Each test starts the binary with a chosen grace period, optionally leaves a stream open, then
// signals it and checks how it ends.
class SignalsTest : public ::testing::Test {
 protected:
  // Starts keelgard in front of `remote_` and waits until it answers.
  std::unique_ptr<KeelgardProcess> start(std::uint64_t grace_secs) {
    // Picked anew on every call, and the configuration is rewritten with it, so a test may start
    // several processes in one workspace.
    port_ = testing::closed_port();
    workspace_.write("keelgard.yaml", "server:\n  bind: \"127.0.0.1:" + std::to_string(port_) +
                                          "\"\n  upstream_url: \"" + remote_.url("/v1") +
                                          "\"\n  shutdown_grace_secs: " + std::to_string(grace_secs) +
                                          "\nllm:\n  endpoint: \"" + remote_.url("/local/v1/chat/completions") +
                                          "\"\n");
    auto process = std::make_unique<KeelgardProcess>(workspace_.options({}));
    // Polls for about 10 s at 50 ms a step. After that the failure is recorded but the process is
    // still returned, so callers never get a null pointer.
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (testing::fetch({.url = url("/health")}).status == 200) return process;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "keelgard did not start: " << process->out() << process->err();
    return process;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // A streamed chat request held open by the gated fake upstream after its first event.
  std::future<testing::FetchResponse> start_held_stream() {
    Script script = Script::event_stream({"data: {\"n\":1}\n\n", "data: [DONE]\n\n"});
    // Gated chunks go out only when released, so the second event stays back and the request
    // remains under way.
    script.gated = true;
    remote_.respond_with(script);
    FetchRequest request{.method = "POST",
                         .url = url("/v1/chat/completions"),
                         .headers = {{"Content-Type", "application/json"}},
                         .body = kStreamBody};
    // Longer than the 30 s grace used in these tests, so the client does not give up first and end
    // the stream itself.
    request.timeout_ms = 60'000;
    // The fetch blocks until the stream ends, so it runs on its own thread with its own copy of
    // the request.
    auto response = std::async(std::launch::async, [request] { return testing::fetch(request); });
    // Once the upstream has the request, keelgard is handling it; a signal sent earlier could find
    // nothing to drain.
    EXPECT_TRUE(remote_.wait_for_request());
    remote_.release_chunks(1);
    return response;
  }

  Workspace workspace_;
  FakeUpstream remote_;
  unsigned port_ = 0;
};

TEST_F(SignalsTest, EitherStopSignalDrainsAndExitsZero) {
  for (const int number : {SIGTERM, SIGINT}) {
    // The grace is 30 s but finish() allows only 10 s, so a process that sat out its grace with no
    // request open would be killed and fail the status check.
    auto process = start(30);
    process->signal(number);
    const auto result = process->finish(10s);
    EXPECT_EQ(result.exit_status, 0) << number << result.err;
    EXPECT_NE(result.out.find("Shutting down: draining 0 requests"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(SignalsTest, StreamOutlastingTheGraceIsCutAndTheProcessExitsWithinGracePlusOneSecond) {
  auto process = start(1);
  auto stream = start_held_stream();

  // Measured from just before the signal, so the time covers the drain, the cut and the exit.
  const auto signalled = std::chrono::steady_clock::now();
  process->signal(SIGTERM);
  const auto result = process->finish(10s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // One second of grace plus one for the rest of the shutdown.
  EXPECT_LT(took, 2s);
  EXPECT_NE(result.out.find("Shutting down: draining 1 requests"), std::string::npos) << result.out;
  // get() waits for the client thread; the transfer has to end in an error, as the closing event
  // was never released.
  EXPECT_NE(stream.get().error, "") << "a cut stream must not look complete";
}

TEST_F(SignalsTest, SecondSignalExitsAtOnceWithStatusOne) {
  auto process = start(30);
  auto stream = start_held_stream();

  process->signal(SIGTERM);
  // The logged line proves that the first signal has been handled. Sent sooner, SIGINT could be
  // taken before SIGTERM and the test would not show a second signal during a drain.
  ASSERT_TRUE(process->wait_for_output("Shutting down: draining 1 requests")) << process->out();
  process->signal(SIGINT);
  // Far inside the 30 s of grace.
  const auto result = process->finish(10s);
  // Status 1 tells a forced exit from a finished drain, which gives 0.
  EXPECT_EQ(result.exit_status, 1) << result.out;
  EXPECT_NE(stream.get().error, "");
}

}  // namespace
}  // namespace keelgard::cli_testing
