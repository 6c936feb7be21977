// Many clients at once against the real service: HTTP/1.1 and HTTP/2,
// remote and local, whole and streamed answers, with "/stats" read while the
// counts change. Connections are spread over every worker, so the workers
// really do update and read the shared statistics and the logger at the same
// time. Every answer must arrive intact and every count must add up.
//
// Under ThreadSanitizer this is the test that can see an unguarded access to
// shared state: TSAN takes any send on one socket followed by a receive on
// another as ordering the two threads, so requests made one after another
// hide such an access from it, and only requests in flight together show it.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <latch>
#include <numeric>
#include <thread>
#include <vector>

#include "service_fixture.hpp"
#include "support/fake_upstream.hpp"
#include "support/log_capture.hpp"

namespace keelgard::testing {
namespace {

constexpr const char* kRemoteModel = "gpt-4o";
constexpr int kConcurrentClients = 6;
constexpr int kRounds = 10;

// Whole answers and streams report different usage, so a count that went to
// the wrong total shows.
constexpr std::uint64_t kPromptTokens = 12;
constexpr std::uint64_t kCompletionTokens = 34;
constexpr std::uint64_t kStreamPromptTokens = 5;
constexpr std::uint64_t kStreamCompletionTokens = 6;

const std::string kCountedCompletion = fmt::format(
    R"({{"id":"c1","object":"chat.completion","choices":[],"usage":{{"prompt_tokens":{},"completion_tokens":{}}}}})",
    kPromptTokens, kCompletionTokens);

const std::vector<std::string> kCountedEvents = {
    "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n",
    "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n",
    fmt::format("data: {{\"choices\":[],\"usage\":{{\"prompt_tokens\":{},\"completion_tokens\":{}}}}}\n\n",
                kStreamPromptTokens, kStreamCompletionTokens),
    "data: [DONE]\n\n",
};

// Each client cycles through every kind, so each kind is asked for
// kConcurrentClients * kRounds / kKinds times, over both protocols.
enum class Kind { remote, remote_stream, local, local_stream, stats };
constexpr int kKinds = 5;
constexpr std::uint64_t kEachKind = kConcurrentClients * kRounds / kKinds;
static_assert(kConcurrentClients * kRounds % kKinds == 0);

Kind kind_of(int client, int round) { return static_cast<Kind>((client + round) % kKinds); }

std::string explain_chat_body(const std::string& model, bool stream) {
  return R"({"model":")" + model + R"(","messages":[{"role":"user","content":"please explain this function"}])" +
         (stream ? R"(,"stream":true)" : "") + "}";
}

// The same script for every request of a kind, whichever endpoint gets it.
Script answer(const RecordedRequest& request) {
  if (request.body.find(R"("stream":true)") == std::string::npos) return Script::json(200, kCountedCompletion);
  // Paced, so streams stay open while other requests come and go.
  return Script::event_stream(kCountedEvents, std::chrono::milliseconds(2));
}

TEST(ConcurrentClients, EveryAnswerArrivesWholeAndEveryCountAddsUp) {
  LogCapture log{spdlog::level::debug};
  FakeUpstream local;
  FakeUpstream remote;
  local.respond_with(answer);
  remote.respond_with(answer);
  auto config = test_config();
  config.llm.endpoint = local.url("/v1/chat/completions");
  config.llm.model = kLocalModel;
  config.server.upstream_url = remote.url("/v1");
  RunningService service(config);

  const std::string stream_body = std::accumulate(kCountedEvents.begin(), kCountedEvents.end(), std::string());
  // All clients start together, so their requests overlap from the first one.
  std::latch start(kConcurrentClients);
  std::vector<std::thread> clients;
  for (int client = 0; client < kConcurrentClients; ++client) {
    clients.emplace_back([&, client] {
      const auto version = client % 2 == 0 ? HttpVersion::http1 : HttpVersion::http2_prior_knowledge;
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        const Kind kind = kind_of(client, round);
        if (kind == Kind::stats) {
          const auto response = service.get("/stats", version);
          EXPECT_EQ(response.status, 200) << response.error;
          EXPECT_TRUE(response.body.starts_with('{')) << response.body;
          continue;
        }
        const bool stream = kind == Kind::remote_stream || kind == Kind::local_stream;
        const bool local_model = kind == Kind::local || kind == Kind::local_stream;
        const auto response = service.get("/v1/chat/completions", version, {{"Content-Type", "application/json"}},
                                          "POST", explain_chat_body(local_model ? kLocalModel : kRemoteModel, stream));
        EXPECT_EQ(response.status, 200) << "client " << client << " round " << round << ": " << response.error;
        EXPECT_EQ(response.error, "") << "client " << client << " round " << round;
        EXPECT_EQ(response.body, stream ? stream_body : kCountedCompletion) << "client " << client << " round " << round;
      }
    });
  }
  for (auto& client : clients) client.join();

  EXPECT_EQ(local.requests().size(), 2 * kEachKind);
  EXPECT_EQ(remote.requests().size(), 2 * kEachKind);
  EXPECT_EQ(log.count("Stream complete"), 2 * kEachKind);

  // Each answer was counted before the client had all of it, so the counts
  // are final once every client is done.
  const std::string document = service.get("/stats").body;
  const auto expect_in_stats = [&](const std::string& text) {
    EXPECT_NE(document.find(text), std::string::npos) << text << "\nnot in\n" << document;
  };
  const std::uint64_t whole_in = kEachKind * kPromptTokens;
  const std::uint64_t whole_out = kEachKind * kCompletionTokens;
  const std::uint64_t stream_in = kEachKind * kStreamPromptTokens;
  const std::uint64_t stream_out = kEachKind * kStreamCompletionTokens;
  const std::uint64_t all = whole_in + whole_out + stream_in + stream_out;
  expect_in_stats(fmt::format(
      R"("llm":{{"input_tokens":{},"output_tokens":{},"requests":{},"stream_input_tokens":{},)"
      R"("stream_output_tokens":{},"stream_requests":{},"total_tokens":{}}})",
      whole_in, whole_out, kEachKind, stream_in, stream_out, kEachKind, all));
  expect_in_stats(fmt::format(
      R"("remote":{{"bypass_requests":0,"input_tokens":{},"output_tokens":{},"requests":{},)"
      R"("stream_input_tokens":{},"stream_mid_errors":0,"stream_output_tokens":{},"stream_requests":{},)"
      R"("total_input_tokens":{},"total_output_tokens":{},"total_tokens":{}}})",
      whole_in, whole_out, kEachKind, stream_in, stream_out, kEachKind, whole_in + stream_in,
      whole_out + stream_out, all));
  for (const char* model : {kRemoteModel, kLocalModel}) {
    expect_in_stats(fmt::format(
        R"("{}":{{"input_tokens":{},"output_tokens":{},"rate_limits":{{}},"requests":{},"stream_requests":{},)"
        R"("total_tokens":{}}})",
        model, whole_in + stream_in, whole_out + stream_out, kEachKind, kEachKind, all));
  }
  expect_in_stats(fmt::format(R"("requests_processed":{})", 4 * kEachKind));
}

}  // namespace
}  // namespace keelgard::testing
