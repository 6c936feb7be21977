// A pool of local servers end to end: requests spread over servers that take
// one request at a time, a full pool sending fast-routed work remote and
// making requests that must stay local wait, and a server that was down
// passed over and then taken back.

#include <gtest/gtest.h>

#include <future>

#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

// "ls -la" is a shell request: fast-routed local.
const std::string kFastRouted = chat_body("gpt-4o", "ls -la in the repo");

// Takes both strings by value and moves them into the struct. The url must be a base without a
// closing slash, as the path is appended as it stands. One request in flight is the whole
// capacity, so a single held answer makes a server full.
config::LocalServerConfig local_server(std::string name, const std::string& url, std::string model) {
  return config::LocalServerConfig{.name = std::move(name),
                                   .endpoint = url + "/v1/chat/completions",
                                   .model = std::move(model),
                                   .max_in_flight = 1};
}

// An answer held back until the test releases it: the server is busy until then.
Script held_answer() {
  Script script = Script::json(200, R"({"ok":"local"})");
  script.gated = true;
  return script;
}

// SetUp scripts only the remote side. Each test builds service_ itself once its servers are
// scripted and its config is adjusted, so the helpers that dereference service_ must not run
// before that. Members go away in reverse order: the service is gone before the fake servers and
// the log capture.
class LocalPoolTest : public ::testing::Test {
 protected:
  // The order matters: a comes before b, and tests rely on it when they replace local_servers[0]
  // or drop the last entry.
  config::Config pool_config() {
    auto config = test_config();
    config.server.upstream_url = remote_.url("/v1");
    config.local_servers = {local_server("a", a_.url(), "qwen-a"), local_server("b", b_.url(), "qwen-b")};
    return config;
  }
  void SetUp() override { remote_.respond_with(Script::json(200, R"({"ok":"remote"})")); }

  FetchResponse post(const std::string& body) const {
    return service_->get("/v1/chat/completions", HttpVersion::http1, {{"Content-Type", "application/json"}}, "POST",
                         body);
  }
  // The body is copied into the task, so a temporary may be passed. The future's destructor waits
  // for the task to finish, so a held answer has to be released before the future goes out of
  // scope.
  std::future<FetchResponse> post_async(const std::string& body) const {
    return std::async(std::launch::async, [this, body] { return post(body); });
  }
  std::string models() const { return service_->get("/v1/models").body; }

  LogCapture log_{spdlog::level::debug};
  FakeUpstream a_;
  FakeUpstream b_;
  FakeUpstream remote_;
  std::unique_ptr<RunningService> service_;
};

TEST_F(LocalPoolTest, FourConcurrentFastRoutedRequestsTakeOneSlotPerServerAndTheRestGoRemote) {
  a_.respond_with(held_answer());
  b_.respond_with(held_answer());
  service_ = std::make_unique<RunningService>(pool_config());

  auto first = post_async(kFastRouted);
  auto second = post_async(kFastRouted);
  // Request 0 at each server shows that the two posts were spread, and that both slots are taken
  // before the next posts go out. Without these waits the loop below could still find a free slot.
  ASSERT_TRUE(a_.wait_for_request(0));
  ASSERT_TRUE(b_.wait_for_request(0));
  // Both servers are at their one request: the next two go remote at once.
  EXPECT_NE(models().find(R"("in_flight":1,"object":"model","owned_by":"keelgard-local","server":"a","state":"up")"),
            std::string::npos)
      << models();
  // These posts are synchronous while both local answers are still held, so they can only return
  // if a full pool does not make them wait.
  for (int i = 0; i < 2; ++i) {
    const auto response = post(kFastRouted);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":"remote"})");
  }
  a_.release_chunks();
  b_.release_chunks();
  EXPECT_EQ(first.get().body, R"({"ok":"local"})");
  EXPECT_EQ(second.get().body, R"({"ok":"local"})");

  // The four requests add up as 1 + 1 + 2. The two that went remote are also the 2 under
  // local_busy and the two log lines.
  EXPECT_EQ(a_.requests().size(), 1U);
  EXPECT_EQ(b_.requests().size(), 1U);
  EXPECT_EQ(remote_.requests().size(), 2U);
  const std::string stats = service_->get("/stats").body;
  EXPECT_NE(stats.find(R"("local_busy":2)"), std::string::npos) << stats;
  EXPECT_NE(stats.find(R"("in_flight":0,"max_in_flight":1,"model":"qwen-a","name":"a","state":"up")"),
            std::string::npos)
      << stats;
  EXPECT_EQ(log_.count("Every local server is busy"), 2U);
}

TEST_F(LocalPoolTest, ADownServerIsPassedOverAfterItsFirstFailureAndTakenBackWhenItReturns) {
  const std::uint16_t down_port = closed_port();
  b_.respond_with(Script::json(200, R"({"ok":"b"})"));
  auto config = pool_config();
  // Puts a at an address where nothing listens yet, so a_ plays no part in this test. The port is
  // kept because a server is started on it later.
  config.local_servers[0] = local_server("a", "http://127.0.0.1:" + std::to_string(down_port), "qwen-a");
  service_ = std::make_unique<RunningService>(config);

  // a is first among equals: its refused connection sends the request remote.
  EXPECT_EQ(post(kFastRouted).body, R"({"ok":"remote"})");
  EXPECT_NE(models().find(R"("server":"a","state":"backing_off")"), std::string::npos) << models();
  // While it backs off, b takes the work.
  EXPECT_EQ(post(kFastRouted).body, R"({"ok":"b"})");
  // Still one after the second post: that request went straight to b without trying a again.
  EXPECT_EQ(log_.count("Local LLM failed"), 1U);

  // a comes back; once its back-off is over it is probed and taken again.
  FakeUpstream returned(down_port);
  returned.respond_with(Script::json(200, R"({"ok":"a"})"));
  // The back-off ends at a time the test does not control, so it polls the model list. The
  // deadline turns a server that never comes back into a failed expectation instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (models().find(R"("server":"a","state":"up")") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(post(kFastRouted).body, R"({"ok":"a"})");
  EXPECT_EQ(returned.requests().size(), 1U);
}

TEST_F(LocalPoolTest, ExplicitLocalRequestsWaitForASlotAndTimeOutWith503) {
  a_.respond_with(held_answer());
  auto config = pool_config();
  // The held request keeps the only slot until release_chunks below, so the second request's 200
  // ms of waiting must run out.
  config.routing.local_queue_timeout_ms = 200;
  service_ = std::make_unique<RunningService>(config);

  auto held = post_async(chat_body("qwen-a", "hello"));
  ASSERT_TRUE(a_.wait_for_request(0));
  const auto refused = post(chat_body("qwen-a", "hello"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "1");
  EXPECT_NE(refused.body.find("busy"), std::string::npos) << refused.body;
  // The refused request reached no server: not a, which is full, not b, which is free but serves
  // another model, and not the remote side.
  EXPECT_EQ(a_.requests().size(), 1U);
  EXPECT_TRUE(b_.requests().empty());
  EXPECT_TRUE(remote_.requests().empty());
  a_.release_chunks();
  EXPECT_EQ(held.get().status, 200);
}

TEST_F(LocalPoolTest, AWaitingExplicitLocalRequestTakesTheSlotGivenBack) {
  a_.respond_with(held_answer());
  service_ = std::make_unique<RunningService>(pool_config());

  auto first = post_async(chat_body("qwen-a", "hello"));
  ASSERT_TRUE(a_.wait_for_request(0));
  auto queued = post_async(chat_body("qwen-a", "hello again"));
  // This line proves that the second request is queued. Releasing earlier could free the slot
  // before it arrived, and the test would pass without any waiting.
  ASSERT_TRUE(log_.wait_for("Every local server for model=qwen-a is busy"));
  a_.release_chunks();
  ASSERT_TRUE(a_.wait_for_request(1));
  // The second answer is gated too, so it needs a release of its own once the request has reached
  // a.
  a_.release_chunks();
  EXPECT_EQ(first.get().status, 200);
  const auto second = queued.get();
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"ok":"local"})");
  EXPECT_TRUE(remote_.requests().empty());
}

TEST_F(LocalPoolTest, ARequestThatFallsBackRemoteGivesItsLocalSlotBackAtOnce) {
  a_.respond_with(Script::json(400, R"({"error":{"message":"the request exceeds the available context size"}})"));
  Script held_stream = Script::event_stream({"data: {\"choices\":[]}\n\n", "data: [DONE]\n\n"});
  held_stream.gated = true;
  remote_.respond_with(held_stream);
  auto config = pool_config();
  // Leaves a as the only local server, so the fast-routed request has to try it before going
  // remote.
  config.local_servers.pop_back();
  service_ = std::make_unique<RunningService>(config);

  const std::string streamed = R"({"model":"gpt-4o","stream":true,"messages":[{"role":"user","content":"ls -la"}]})";
  auto answer = post_async(streamed);
  ASSERT_TRUE(remote_.wait_for_request(0));
  // The remote stream is still held open, and a takes new work again.
  EXPECT_NE(models().find(R"("in_flight":0,"object":"model","owned_by":"keelgard-local","server":"a")"),
            std::string::npos)
      << models();
  // One release for each of the two scripted events; with fewer, the stream would stay open and
  // get() would wait.
  remote_.release_chunks(2);
  const auto response = answer.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("[DONE]"), std::string::npos) << response.body;
  EXPECT_EQ(a_.requests().size(), 1U);
}

TEST_F(LocalPoolTest, ModelsListsEveryServerAndStatsTheRequestsThatFoundThemFull) {
  service_ = std::make_unique<RunningService>(pool_config());
  // The whole body is compared as text, so this fixes the order of the keys and of the servers as
  // well as the values.
  EXPECT_EQ(models(),
            R"({"data":[{"created":1700000000,"id":"qwen-a","in_flight":0,"object":"model","owned_by":"keelgard-local",)"
            R"("server":"a","state":"up"},{"created":1700000000,"id":"qwen-b","in_flight":0,"object":"model",)"
            R"("owned_by":"keelgard-local","server":"b","state":"up"}],"object":"list"})");
  const std::string stats = service_->get("/stats").body;
  EXPECT_NE(stats.find(R"("local_busy":0,"local_llm":)"), std::string::npos) << stats;
  EXPECT_EQ(stats.find(R"("rules")"), std::string::npos) << stats;
}

}  // namespace
}  // namespace keelgard::testing
