// `forward` of both clients against a real HTTP/1.1 server: the caller's
// method as it is, and a body taken from a source as it arrives, with its
// length or chunked, paused while nothing has come; a source that fails aborts.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <stdexcept>

#include "http/upstream.hpp"
#include "support/fake_upstream.hpp"
#include "support/outbound_clients.hpp"
#include "support/run_awaitable.hpp"

namespace keelgard::http {
namespace {

namespace asio = boost::asio;
namespace support = keelgard::testing;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using support::ClientKind;
using support::FakeUpstream;
using support::Script;

using ForwardResult = UpstreamResult;

// A body handed over piece by piece by the test, on the client's own thread.
class QueuedBody final : public BodySource {
 public:
  explicit QueuedBody(std::optional<std::uint64_t> length) : length_(length) {}

  void give(std::string piece) {
    pieces_.push_back(std::move(piece));
    wake();
  }
  void end() {
    ended_ = true;
    wake();
  }
  void fail() {
    failed_ = true;
    wake();
  }
  // How often a read found nothing and had to wait.
  int waits() const { return waits_; }

  std::optional<std::uint64_t> length() const override { return length_; }
  Read read(std::span<char> into) override {
    if (failed_) return Read{State::failed, 0};
    if (pieces_.empty()) {
      if (ended_) return Read{State::end, 0};
      ++waits_;
      return Read{State::waiting, 0};
    }
    std::string& piece = pieces_.front();
    const std::size_t n = std::min(piece.size(), into.size());
    std::memcpy(into.data(), piece.data(), n);
    piece.erase(0, n);
    if (piece.empty()) pieces_.pop_front();
    return Read{State::data, n};
  }
  void on_readable(std::function<void()> wake) override { wake_ = std::move(wake); }

 private:
  void wake() {
    if (auto wake = std::exchange(wake_, {})) wake();
  }

  std::optional<std::uint64_t> length_;
  std::deque<std::string> pieces_;
  bool ended_ = false;
  bool failed_ = false;
  int waits_ = 0;
  std::function<void()> wake_;
};

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Gives `pieces` one at a time with a pause before each, so the transfer runs
// dry in between; then ends the body, or fails it.
asio::awaitable<void> trickle(std::shared_ptr<QueuedBody> body, std::vector<std::string> pieces, bool fail_at_end) {
  for (auto& piece : pieces) {
    co_await pause(20ms);
    body->give(std::move(piece));
  }
  co_await pause(20ms);
  if (fail_at_end) body->fail();
  else body->end();
}

class ForwardTest : public ::testing::TestWithParam<ClientKind> {
 protected:
  ForwardResult forward(ForwardedRequest request, asio::awaitable<void> alongside) {
    return support::run_to_end(io_, forward_beside(std::move(request), std::move(alongside)), "the forward");
  }
  ForwardResult forward(ForwardedRequest request) {
    return support::run_to_end(io_, client_->forward(std::move(request)), "the forward");
  }

  asio::awaitable<ForwardResult> forward_beside(ForwardedRequest request, asio::awaitable<void> alongside) {
    co_return co_await (client_->forward(std::move(request)) && std::move(alongside));
  }

  asio::io_context io_;
  FakeUpstream upstream_;
  std::unique_ptr<Upstream> client_ = support::make_client(GetParam(), io_.get_executor());
};

TEST_P(ForwardTest, ABodyThatArrivesInPiecesGoesOutWithItsLengthOrChunked) {
  upstream_.respond_with(Script::json(201, R"({"ok":true})"));
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "length announced" : "no length");
    const std::size_t index = upstream_.requests().size();
    auto body = std::make_shared<QueuedBody>(announced ? std::optional<std::uint64_t>(9) : std::nullopt);
    Headers headers;
    headers.add("content-type", "text/plain");
    auto sent = forward({"PUT", upstream_.url("/v1/files?purpose=x"), headers, body},
                        trickle(body, {"one", "two", "six"}, false));
    ASSERT_TRUE(sent) << sent.error().diagnostic();
    EXPECT_EQ((*sent)->status(), 201U);
    EXPECT_EQ(support::run_awaitable(io_, (*sent)->read_all()).value(), std::string(R"({"ok":true})"));

    const auto request = upstream_.wait_for_request(index);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "PUT");
    EXPECT_EQ(request->target, "/v1/files?purpose=x");
    EXPECT_EQ(request->body, "onetwosix");
    EXPECT_EQ(request->headers.find("content-length"),
              announced ? std::optional<std::string_view>("9") : std::nullopt);
    EXPECT_EQ(request->headers.find("transfer-encoding"),
              announced ? std::nullopt : std::optional<std::string_view>("chunked"));
    EXPECT_FALSE(request->headers.contains("expect"));
    EXPECT_GT(body->waits(), 0) << "the upload never had to wait for the body";
  }
}

TEST_P(ForwardTest, WithoutABodyTheMethodIsKeptAndABodyMethodSaysItIsEmpty) {
  struct Case {
    std::string method;
    std::optional<std::string_view> content_length;
  };
  upstream_.respond_with(Script::json(200, "{}"));
  for (const auto& c : std::vector<Case>{{"GET", std::nullopt},
                                         {"DELETE", std::nullopt},
                                         {"OPTIONS", std::nullopt},
                                         {"POST", "0"},
                                         {"PATCH", "0"}}) {
    SCOPED_TRACE(c.method);
    const std::size_t index = upstream_.requests().size();
    auto sent = forward({c.method, upstream_.url("/v1/responses/resp_1"), {}, nullptr});
    ASSERT_TRUE(sent) << sent.error().diagnostic();
    EXPECT_EQ(support::run_awaitable(io_, (*sent)->read_all()).value(), std::string("{}"));
    const auto request = upstream_.wait_for_request(index);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->body, "");
    EXPECT_EQ(request->headers.find("content-length"), c.content_length);
    EXPECT_FALSE(request->headers.contains("transfer-encoding"));
  }
  auto head = forward({"HEAD", upstream_.url("/v1/files/f"), {}, nullptr});
  ASSERT_TRUE(head) << head.error().diagnostic();
  EXPECT_EQ((*head)->status(), 200U);
  EXPECT_EQ(support::run_awaitable(io_, (*head)->read_all()).value(), std::string()) << "a HEAD answer has no body";
}

TEST_P(ForwardTest, ABodyThatFailsAbortsTheCallAndClosesItsConnection) {
  upstream_.respond_with(Script::json(200, "{}"));
  auto body = std::make_shared<QueuedBody>(std::nullopt);
  auto sent = forward({"POST", upstream_.url("/v1/embeddings"), {}, body}, trickle(body, {"half of a bo"}, true));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, ClientErrorKind::request) << sent.error().diagnostic();
  EXPECT_EQ(sent.error().causes, std::vector<std::string>{"the request body broke off before its end"});
  EXPECT_TRUE(upstream_.wait_for_connection_closed(0));
  EXPECT_TRUE(upstream_.requests().empty()) << "a request cut short must not look whole";
  EXPECT_GT(upstream_.request_body_bytes_received(), 0U) << "the start of the body had gone out";
}

INSTANTIATE_TEST_SUITE_P(Clients, ForwardTest, ::testing::Values(ClientKind::curl, ClientKind::plain),
                         support::ClientKindName());

}  // namespace
}  // namespace keelgard::http
