// The protocol layer on real sockets: HTTP/1.1 and HTTP/2 with prior
// knowledge, buffered and streamed bodies, limits, and cancellation of a
// handler whose client went away.

#include "http/server/http_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include "support/curl_fetch.hpp"
#include "support/h2_frames.hpp"

namespace keelgard::http::server {
namespace {

namespace asio = boost::asio;
using testing::FetchRequest;
using testing::HttpVersion;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Yields the given pieces with a short pause before each; fails at the end
// instead of finishing when `fail_at_end` is set.
class ScriptedStream : public BodyStream {
 public:
  ScriptedStream(std::vector<std::string> pieces, bool fail_at_end)
      : pieces_(std::move(pieces)), fail_at_end_(fail_at_end) {}

  asio::awaitable<BodyChunk> next() override {
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await pause.async_wait(kNoThrow);
    if (next_ < pieces_.size()) co_return std::optional<std::string>(pieces_[next_++]);
    if (fail_at_end_) co_return std::unexpected(ClientError{ClientErrorKind::body, "upstream broke", {}});
    co_return std::optional<std::string>();
  }

 private:
  std::vector<std::string> pieces_;
  bool fail_at_end_;
  std::size_t next_ = 0;
};

struct Observed {
  std::atomic<int> cancelled{0};
  std::atomic<int> slow_started{0};
};

// "/upload" and "/refuse-upload" take their bodies as they arrive; "/light"
// runs past the in-flight limit.
RouteTraits route_traits(std::string_view, std::string_view path) {
  return RouteTraits{.streams_body = path == "/upload" || path == "/refuse-upload",
                     .exempt_from_handler_limit = path == "/light"};
}

// The streamed body, read to its end; nothing when it failed.
asio::awaitable<std::optional<std::string>> read_streamed(BodySource& source) {
  std::string body;
  std::array<char, 8192> piece;
  for (;;) {
    const auto read = co_await read_when_ready(source, piece);
    if (read.state == BodySource::State::end) co_return body;
    if (read.state == BodySource::State::failed) co_return std::nullopt;
    body.append(piece.data(), read.size);
  }
}

asio::awaitable<Response> test_handler(Request request, Observed& observed) {
  if (request.path == "/upload") {
    // Echoes the body; one that came whole (no body at all) is empty.
    std::optional<std::string> body = request.body;
    if (request.body_source) body = co_await read_streamed(*request.body_source);
    if (!body) co_return Response::empty(400);
    co_return Response::with_body(200, "application/octet-stream", std::move(*body));
  }
  if (request.path == "/refuse-upload") co_return Response::with_body(413, "text/plain", "not that");
  if (request.path == "/light") co_return Response::with_body(200, "text/plain", "light");
  if (request.path == "/echo") {
    if (request.body_too_large) co_return body_limit_response();
    std::string text = request.method + " " + request.target + " " + std::to_string(request.body.size());
    if (auto marker = request.headers.find("x-marker")) text += " " + std::string(*marker);
    co_return Response::with_body(200, "text/plain", std::move(text));
  }
  if (request.path == "/stream" || request.path == "/broken") {
    Response response = Response::with_body(200, "text/event-stream", "");
    response.stream = std::make_unique<ScriptedStream>(std::vector<std::string>{"data: 1\n\n", "data: 2\n\n", "x"},
                                                       request.path == "/broken");
    co_return response;
  }
  if (request.path == "/slow") {
    ++observed.slow_started;
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::seconds(30));
    auto [ec] = co_await wait.async_wait(kNoThrow);
    if (ec == asio::error::operation_aborted) ++observed.cancelled;
    co_return Response::empty(204);
  }
  co_return Response::empty(404);
}

class HttpServerTest : public ::testing::TestWithParam<HttpVersion> {
 protected:
  void SetUp() override {
    Limits limits;
    limits.header_timeout = std::chrono::seconds(1);
    limits.body_limit = 1024;
    limits.header_limit = 4096;
    adjust(limits);
    server_ = std::make_unique<HttpServer>(
        2, limits,
        [this](asio::any_io_executor) -> Handler {
          return [this](Request request) { return test_handler(std::move(request), observed_); };
        },
        route_traits);
    auto bound = server_->bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ASSERT_TRUE(bound.has_value());
    port_ = bound->port();
    thread_ = std::thread([this] { server_->run(); });
  }

  virtual void adjust(Limits&) {}

  void TearDown() override {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  testing::FetchResponse get(const std::string& path, std::string method = "GET", std::string body = "") {
    FetchRequest request;
    request.method = std::move(method);
    request.url = url(path);
    request.body = std::move(body);
    request.version = GetParam();
    return testing::fetch(request);
  }

  Observed observed_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  unsigned short port_ = 0;
};

TEST_P(HttpServerTest, AnswersWithTheNegotiatedProtocol) {
  FetchRequest request{.method = "POST", .url = url("/echo?q=1"), .headers = {{"X-Marker", "m"}}, .body = "abc"};
  request.version = GetParam();
  const auto response = testing::fetch(request);
  ASSERT_EQ(response.error, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "POST /echo?q=1 3 m");
  EXPECT_EQ(response.header("content-type"), "text/plain");
  EXPECT_EQ(response.http_version, GetParam() == HttpVersion::http1 ? 11 : 2);
}

TEST_P(HttpServerTest, StreamedBodyArrivesWhole) {
  const auto response = get("/stream");
  ASSERT_EQ(response.error, "");
  EXPECT_EQ(response.body, "data: 1\n\ndata: 2\n\nx");
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
}

TEST_P(HttpServerTest, FailingStreamCutsTheResponseOff) {
  const auto response = get("/broken");
  EXPECT_NE(response.error, "") << "a broken body must not look complete";
  EXPECT_EQ(response.body, "data: 1\n\ndata: 2\n\nx");
}

TEST_P(HttpServerTest, BodyOverTheLimitIsRefused) {
  const auto at_limit = get("/echo", "POST", std::string(1024, 'a'));
  EXPECT_EQ(at_limit.status, 200);
  const auto over = get("/echo", "POST", std::string(1025, 'a'));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
}

// Far larger than both the server's whole-body limit here (1 KiB) and the
// pipe a streamed body passes through.
TEST_P(HttpServerTest, StreamedBodyReachesItsHandlerIntactWhateverItsFraming) {
  std::string body;
  for (int i = 0; body.size() < 1024 * 1024; ++i) body += std::to_string(i) + ",";
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "no length" : "with its length");
    FetchRequest request{.method = "POST", .url = url("/upload"), .body = body};
    if (chunked) request.headers = {{"Transfer-Encoding", "chunked"}};
    request.version = GetParam();
    const auto response = testing::fetch(request);
    ASSERT_EQ(response.error, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), body.size());
    EXPECT_TRUE(response.body == body) << "the body arrived changed";
  }
  EXPECT_EQ(get("/upload").body, "") << "a request without a body has none to stream";
}

// The client is still sending when the answer is ready: it gets the answer
// cleanly, without a reset of its unfinished upload in the way.
TEST_P(HttpServerTest, AnswerGivenBeforeTheBodyIsReadReachesTheClient) {
  const auto refused = get("/refuse-upload", "POST", std::string(256 * 1024, 'r'));
  EXPECT_EQ(refused.error, "");
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "not that");
  EXPECT_EQ(get("/echo").status, 200);
}

TEST_P(HttpServerTest, ClientThatGoesAwayCancelsItsHandler) {
  FetchRequest request{.url = url("/slow"), .timeout_ms = 300};
  request.version = GetParam();
  const auto response = testing::fetch(request);
  EXPECT_NE(response.error, "");
  for (int i = 0; i < 500 && observed_.cancelled == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(observed_.slow_started, 1);
  EXPECT_EQ(observed_.cancelled, 1);
}

INSTANTIATE_TEST_SUITE_P(Protocols, HttpServerTest, ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

// Server-wide bounds: one handler at a time, three connections.
class BoundedServerTest : public HttpServerTest {
 protected:
  void adjust(Limits& limits) override {
    limits.max_handlers = 1;
    limits.max_connections = 3;
  }
};

TEST_P(BoundedServerTest, RequestBeyondTheHandlerLimitIsRefusedAtOnce) {
  std::thread holder([this] {
    FetchRequest request{.url = url("/slow"), .timeout_ms = 1500};
    request.version = GetParam();
    (void)testing::fetch(request);  // gives up, which cancels the handler and frees its place
  });
  for (int i = 0; i < 500 && observed_.slow_started == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(observed_.slow_started, 1);
  if (GetParam() == HttpVersion::http1) {
    const auto refused = get("/echo");
    EXPECT_EQ(refused.status, 503);
  } else {
    // Raw frames: a client library may retry a refused stream by itself.
    testing::h2::RawConnection client(port_);
    client.send(std::string(testing::h2::kPreface) + testing::h2::settings({}) +
                testing::h2::headers(1, testing::h2::request_fields("GET", "/echo"), true));
    const auto reset = client.wait_for([](const testing::h2::Frame& f) { return f.type == testing::h2::kRstStream; },
                                       std::chrono::seconds(5));
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(reset->error_code(), testing::h2::kRefusedStream);
  }
  EXPECT_EQ(get("/light").status, 200) << "a route answered from memory runs past the limit";
  holder.join();
  for (int i = 0; i < 500 && observed_.cancelled == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(get("/echo").status, 200) << "the place is free again";
}

INSTANTIATE_TEST_SUITE_P(Protocols, BoundedServerTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

// Three connections at most, each free to run a request, and idle ones kept
// far longer than these tests take.
class ConnectionLimitTest : public HttpServerTest {
 protected:
  void adjust(Limits& limits) override {
    limits.max_connections = 3;
    limits.header_timeout = std::chrono::seconds(30);
  }
};

// One complete request that leaves its connection open and idle afterwards.
std::string keep_alive_request(HttpVersion version) {
  if (version == HttpVersion::http1) return "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  return std::string(testing::h2::kPreface) + testing::h2::settings({}) +
         testing::h2::headers(1, testing::h2::request_fields("GET", "/echo"), true);
}

// Clients that only hold connections open cannot lock out the ones that use
// them: at the limit, a new connection takes the place of the one that has
// waited longest for a request.
TEST_P(ConnectionLimitTest, NewConnectionTakesThePlaceOfTheLongestIdleOne) {
  // Idle from moments apart: after an answer, before any request, after an answer.
  std::vector<std::unique_ptr<testing::h2::RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.push_back(std::make_unique<testing::h2::RawConnection>(port_));
    if (i == 1) continue;
    held.back()->send(keep_alive_request(GetParam()));
    // Answered, so idle from now on, however slowly the server runs.
    if (GetParam() == HttpVersion::http1) {
      ASSERT_TRUE(held.back()->wait_for_bytes(std::chrono::seconds(5)));
    } else {
      ASSERT_TRUE(held.back()->wait_for([](const testing::h2::Frame& f) { return f.type == testing::h2::kHeaders; },
                                        std::chrono::seconds(5)));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(get("/echo").status, 200);
  EXPECT_TRUE(held[0]->wait_until_closed(std::chrono::seconds(5))) << "the longest idle made room";
  EXPECT_FALSE(held[1]->wait_until_closed(std::chrono::milliseconds(300))) << "one place was needed";
  EXPECT_FALSE(held[2]->wait_until_closed(std::chrono::milliseconds(300))) << "one place was needed";
}

// Connections with a request in flight are never taken: with every place
// busy, a new connection is closed at once.
TEST_P(ConnectionLimitTest, ConnectionsWithARequestInFlightAreNeverTaken) {
  std::vector<std::thread> holders;
  for (int i = 0; i < 3; ++i) {
    holders.emplace_back([this] {
      FetchRequest request{.url = url("/slow"), .timeout_ms = 2000};
      request.version = GetParam();
      (void)testing::fetch(request);  // gives up in the end, which frees its place
    });
  }
  for (int i = 0; i < 500 && observed_.slow_started < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(observed_.slow_started, 3);
  testing::h2::RawConnection refused(port_);
  EXPECT_TRUE(refused.wait_until_closed(std::chrono::seconds(5)));
  EXPECT_EQ(observed_.cancelled, 0) << "a request in flight was cut for the newcomer";
  for (auto& holder : holders) holder.join();
}

INSTANTIATE_TEST_SUITE_P(Protocols, ConnectionLimitTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "Http1" : "Http2"; });

// Raw-socket cases that a well-behaved client library never produces.
class RawHttp1Test : public HttpServerTest {
 protected:
  // Sends `bytes` and returns everything the server sends until it closes.
  std::string exchange(const std::string& bytes) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    asio::write(socket, asio::buffer(bytes));
    std::string received;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(received), ec);  // until the server closes (bounded by its time limits)
    return received;
  }
};

TEST_P(RawHttp1Test, MalformedRequestGets400AndTheConnectionCloses) {
  const auto answer = exchange("GARBAGE\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
}

TEST_P(RawHttp1Test, OversizedHeadGets431) {
  const auto answer = exchange("GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8192, 'a') + "\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer;
}

TEST_P(RawHttp1Test, IncompleteHeadIsDroppedAfterTheTimeLimit) {
  EXPECT_EQ(exchange("GET /echo HTTP/1.1\r\nHost: x\r\n"), "");
}

TEST_P(RawHttp1Test, ServesOtherClientsWhileOneStalls) {
  asio::io_context io;
  asio::ip::tcp::socket stalled(io);
  stalled.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  asio::write(stalled, asio::buffer(std::string("GET /echo HTTP/1.1\r\n")));
  const auto response = get("/echo");
  EXPECT_EQ(response.status, 200);
}

TEST_P(RawHttp1Test, ExpectContinueIsHonoured) {
  const auto answer = exchange(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: close\r\n\r\nabc");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("POST /echo 3")) << answer;
}

TEST_P(RawHttp1Test, StreamedBodyIsAskedForOnlyWhenItsHandlerWantsIt) {
  const auto refused = exchange(
      "POST /refuse-upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused;
  EXPECT_NE(refused.find("Connection: close"), std::string::npos) << "its body was never read: " << refused;
  const auto read = exchange(
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: close\r\n\r\nabc");
  EXPECT_TRUE(read.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200")) << read;
  EXPECT_TRUE(read.ends_with("\r\n\r\nabc")) << read;
}

TEST_P(RawHttp1Test, StreamedBodyWithBrokenFramingGets400) {
  const std::vector<std::string> broken = {"5\r\nhello\r\nzz\r\n",
                                           "5;" + std::string(5000, 'e') + "\r\nhello\r\n0\r\n\r\n"};
  for (const auto& chunks : broken) {
    SCOPED_TRACE(chunks.substr(0, 20));
    const auto answer =
        exchange("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  }
}

TEST_P(RawHttp1Test, PipelinedRequestsAreAnsweredInOrder) {
  const auto answer = exchange(
      "POST /echo?n=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\na"
      "GET /echo?n=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto first = answer.find("POST /echo?n=1 1");
  const auto second = answer.find("GET /echo?n=2 0");
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  EXPECT_LT(first, second);
}

// Framings that leave the end of the body to guesswork are refused, and the
// connection closes after the answer, so no byte of the refused body can be
// read as a request of its own.
TEST_P(RawHttp1Test, TransferCodingsOtherThanAFinalChunkedAreRefused) {
  struct Case {
    std::string coding;
    std::string body;
    std::string status_line;
  };
  const std::string smuggled = "5\r\nhello\r\n0\r\n\r\nGET /echo?smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::vector<Case> cases = {
      {"chunked", "5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 200"},
      {"Chunked ;  q=1", "5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 200"},
      {"xchunked", smuggled, "HTTP/1.1 400"},
      {"chunked, identity", smuggled, "HTTP/1.1 400"},
      {"chunked, chunked", smuggled, "HTTP/1.1 400"},
      {"gzip, chunked", smuggled, "HTTP/1.1 501"},
      {"chunked", "5;" + std::string(5000, 'e') + "\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coding + " / " + c.body.substr(0, 20));
    const auto answer = exchange("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + c.coding +
                                 "\r\nConnection: keep-alive\r\n\r\n" + c.body);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer;
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "one answer, then the connection closes: " << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(Raw, RawHttp1Test, ::testing::Values(HttpVersion::http1));

}  // namespace
}  // namespace keelgard::http::server
