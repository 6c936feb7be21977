// The attempt executors driven by a fake upstream, without sockets: what
// each failure of the first attempt leads to, for a request we chose to send
// to the local model and one the client sent there by name, streamed and
// whole, plain chat and translated from Responses. The table says which
// endpoints were called and what the client got.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "dialects/chat/chat_dialect.hpp"
#include "dialects/responses/responses_dialect.hpp"
#include "server/dialect_route.hpp"
#include "server/state_build.hpp"
#include "server/stream_executor.hpp"
#include "server/whole_executor.hpp"

namespace keelgard::server {
namespace {

constexpr std::string_view kLocalEndpoint = "http://local.test/v1/chat/completions";
constexpr const char* kLocalModel = "local-7b";

config::Config test_config() {
  config::Config config;
  config.llm.model = kLocalModel;
  config.llm.endpoint = std::string(kLocalEndpoint);
  config.server.upstream_url = "https://remote.test/v1";
  return config;
}

// What an endpoint of the fake does with a request.
enum class Behaviour {
  answers,           // 200 with a readable body in the request's format
  connect_failure,   // no connection
  read_failure,      // a 200 head whose body cannot be read
  context_overflow,  // 400: the conversation is too long
  untranslatable,    // 200 with a body that is no chat answer, whole or streamed
  client_gone,       // the wait ends as the request's cancellation ends it
};

const std::string kChatAnswer =
    R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":3,"completion_tokens":1}})";
const std::string kChatEvents =
    "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\",\"choices\":[{\"index\":0,"
    "\"delta\":{\"role\":\"assistant\",\"content\":\"ok\"},\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\",\"choices\":[{\"index\":0,"
    "\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
const std::string kResponsesAnswer =
    R"({"id":"r","object":"response","output":[],"usage":{"input_tokens":4,"output_tokens":2}})";
const std::string kResponsesEvents =
    "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"r\",\"usage\":{\"input_tokens\":4,"
    "\"output_tokens\":2}}}\n\n";

class ChunkStream final : public http::BodyStream {
 public:
  explicit ChunkStream(std::deque<http::BodyChunk> chunks) : chunks_(std::move(chunks)) {}

  boost::asio::awaitable<http::BodyChunk> next() override {
    if (chunks_.empty()) co_return std::optional<std::string>();
    http::BodyChunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    co_return chunk;
  }

 private:
  std::deque<http::BodyChunk> chunks_;
};

http::ClientError body_error() { return http::ClientError{http::ClientErrorKind::body, "connection reset", {}}; }

class FakeAnswer final : public http::UpstreamAnswer {
 public:
  FakeAnswer(unsigned status, std::expected<std::string, http::ClientError> body)
      : status_(status), body_(std::move(body)) {}

  unsigned status() const override { return status_; }
  const http::Headers& headers() const override { return headers_; }
  boost::asio::awaitable<std::expected<std::string, http::ClientError>> read_all() override { co_return body_; }
  std::unique_ptr<http::BodyStream> body_stream() override {
    std::deque<http::BodyChunk> chunks;
    if (body_) {
      chunks.emplace_back(std::optional<std::string>(*body_));
    } else {
      chunks.emplace_back(std::unexpected(body_.error()));
    }
    return std::make_unique<ChunkStream>(std::move(chunks));
  }

 private:
  unsigned status_;
  http::Headers headers_;
  std::expected<std::string, http::ClientError> body_;
};

// The local endpoint behaves as told; the remote side always answers.
class FakeUpstream final : public http::Upstream {
 public:
  FakeUpstream(Behaviour local, bool streamed, bool responses)
      : local_(local), streamed_(streamed), responses_(responses) {}

  boost::asio::awaitable<http::UpstreamResult> send(std::string url, http::Headers /*headers*/,
                                                    std::string /*body*/) override {
    const bool local = url == kLocalEndpoint;
    calls.push_back(local ? "local" : "remote");
    const Behaviour behaviour = local ? local_ : Behaviour::answers;
    const bool chat = local || !responses_;
    const std::string& readable =
        chat ? (streamed_ ? kChatEvents : kChatAnswer) : (streamed_ ? kResponsesEvents : kResponsesAnswer);
    switch (behaviour) {
      case Behaviour::answers: co_return std::make_unique<FakeAnswer>(200, readable);
      case Behaviour::connect_failure:
        co_return std::unexpected(http::ClientError{http::ClientErrorKind::connect, "connection refused", {}});
      case Behaviour::read_failure: co_return std::make_unique<FakeAnswer>(200, std::unexpected(body_error()));
      case Behaviour::context_overflow:
        co_return std::make_unique<FakeAnswer>(
            400, std::string(R"({"error":{"message":"the request exceeds the available context size"}})"));
      case Behaviour::untranslatable:
        co_return std::make_unique<FakeAnswer>(200, std::string(R"({"nothing":1})"));
      case Behaviour::client_gone: throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    co_return std::unexpected(body_error());
  }

  boost::asio::awaitable<http::UpstreamResult> forward(http::ForwardedRequest) override {
    co_return std::unexpected(http::ClientError{http::ClientErrorKind::builder, "not used by the attempt loop", {}});
  }

  std::vector<std::string> calls;

 private:
  Behaviour local_;
  bool streamed_;
  bool responses_;
};

enum class Sent { routed, explicit_local };
enum class Format { chat, responses };

std::string request_body(Sent sent, Format format, bool streamed) {
  const std::string model = sent == Sent::explicit_local ? kLocalModel : "gpt-x";
  const std::string stream = streamed ? "true" : "false";
  if (format == Format::chat) {
    return R"({"model":")" + model + R"(","stream":)" + stream +
           R"(,"messages":[{"role":"user","content":"list the files here"}]})";
  }
  return R"({"model":")" + model + R"(","stream":)" + stream + R"(,"input":"list the files here"})";
}

// What the client got: an answer with this status, our error, or nothing
// at all because it went away.
constexpr int kOurError = 0;
constexpr int kGone = -1;

struct LoopCase {
  std::string name;
  Sent sent;
  Format format;
  bool streamed;
  Behaviour local;
  std::vector<std::string> calls;
  int got;
};

class AttemptLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(AttemptLoop, FollowsTheFirstAttemptsOutcome) {
  const LoopCase& c = GetParam();
  auto built = build_app_state(test_config(), nullptr);
  ASSERT_TRUE(built.has_value()) << built.error().text();
  const auto state = std::make_shared<const AppState>(std::move(*built));

  dialects::chat::WorkerReaders chat_readers;
  dialects::responses::WorkerReaders responses_readers;
  http::Request request;
  request.method = "POST";
  request.body = request_body(c.sent, c.format, c.streamed);
  auto read = c.format == Format::chat ? dialects::chat::read_request(request, chat_readers)
                                       : dialects::responses::read_request(request, responses_readers);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  dialects::Dialect& dialect = **read;
  dialect.read_as_chat_if_wanted(state->config);
  const routing::Plan plan = routing::plan_route(state->config, dialect.routing_view());
  ASSERT_TRUE(plan.first.is_local());
  ASSERT_EQ(plan.fallback.has_value(), c.sent == Sent::routed);
  ASSERT_EQ(plan.first.body.translated_to_chat, c.format == Format::responses);

  boost::asio::io_context io;
  FakeUpstream upstream(c.local, c.streamed, c.format == Format::responses);
  AttemptContext attempts{state, std::make_shared<Guarded<Stats>>(), io.get_executor(), upstream};
  int got = kOurError;
  bool ended = false;
  boost::asio::co_spawn(io,
                        c.streamed ? answer_streamed(attempts, plan, dialect) : answer_whole(attempts, plan, dialect),
                        [&](std::exception_ptr failure, HandlerResult result) {
                          ended = true;
                          if (failure) {
                            try {
                              std::rethrow_exception(failure);
                            } catch (const boost::system::system_error& error) {
                              if (error.code() == boost::asio::error::operation_aborted) got = kGone;
                            }
                          } else if (result) {
                            got = static_cast<int>(result->status);
                          }
                        });
  io.run();

  ASSERT_TRUE(ended);
  EXPECT_EQ(upstream.calls, c.calls);
  EXPECT_EQ(got, c.got);
}

using B = Behaviour;
const std::vector<std::string> kLocalOnly = {"local"};
const std::vector<std::string> kThenRemote = {"local", "remote"};

// Each failure for a routed and an explicitly local request, whole and
// streamed: what we chose to send locally goes remote when the local model
// fails it before the client has a byte; what the client named stays local.
INSTANTIATE_TEST_SUITE_P(
    Failures, AttemptLoop,
    ::testing::Values(
        LoopCase{"connect_routed_whole", Sent::routed, Format::chat, false, B::connect_failure, kThenRemote, 200},
        LoopCase{"connect_explicit_whole", Sent::explicit_local, Format::chat, false, B::connect_failure, kLocalOnly,
                 kOurError},
        LoopCase{"connect_routed_streamed", Sent::routed, Format::chat, true, B::connect_failure, kThenRemote, 200},
        LoopCase{"connect_explicit_streamed", Sent::explicit_local, Format::chat, true, B::connect_failure, kLocalOnly,
                 kOurError},
        LoopCase{"read_routed_whole", Sent::routed, Format::chat, false, B::read_failure, kThenRemote, 200},
        LoopCase{"read_explicit_whole", Sent::explicit_local, Format::chat, false, B::read_failure, kLocalOnly,
                 kOurError},
        // A chat stream is the client's once its head came.
        LoopCase{"read_routed_streamed", Sent::routed, Format::chat, true, B::read_failure, kLocalOnly, 200},
        LoopCase{"read_explicit_streamed", Sent::explicit_local, Format::chat, true, B::read_failure, kLocalOnly, 200},
        LoopCase{"overflow_routed_whole", Sent::routed, Format::chat, false, B::context_overflow, kThenRemote, 200},
        LoopCase{"overflow_explicit_whole", Sent::explicit_local, Format::chat, false, B::context_overflow, kLocalOnly,
                 400},
        LoopCase{"overflow_routed_streamed", Sent::routed, Format::chat, true, B::context_overflow, kThenRemote, 200},
        LoopCase{"overflow_explicit_streamed", Sent::explicit_local, Format::chat, true, B::context_overflow,
                 kLocalOnly, 400},
        LoopCase{"untranslatable_routed_whole", Sent::routed, Format::responses, false, B::untranslatable, kThenRemote,
                 200},
        LoopCase{"untranslatable_explicit_whole", Sent::explicit_local, Format::responses, false, B::untranslatable,
                 kLocalOnly, kOurError},
        // A translated stream is read up to its first event before the
        // client's head: one that does not translate can still go remote.
        LoopCase{"untranslatable_routed_streamed", Sent::routed, Format::responses, true, B::untranslatable,
                 kThenRemote, 200},
        LoopCase{"untranslatable_explicit_streamed", Sent::explicit_local, Format::responses, true, B::untranslatable,
                 kLocalOnly, 200},
        // No one is left to answer: nothing goes anywhere else.
        LoopCase{"gone_routed_whole", Sent::routed, Format::chat, false, B::client_gone, kLocalOnly, kGone},
        LoopCase{"gone_explicit_whole", Sent::explicit_local, Format::chat, false, B::client_gone, kLocalOnly, kGone},
        LoopCase{"gone_routed_streamed", Sent::routed, Format::chat, true, B::client_gone, kLocalOnly, kGone},
        LoopCase{"gone_explicit_streamed", Sent::explicit_local, Format::chat, true, B::client_gone, kLocalOnly, kGone},
        LoopCase{"gone_translated_routed_streamed", Sent::routed, Format::responses, true, B::client_gone, kLocalOnly,
                 kGone}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keelgard::server
