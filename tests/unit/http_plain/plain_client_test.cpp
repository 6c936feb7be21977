// The plain client against upstreams that speak raw bytes over real sockets
// on 127.0.0.1: well-made answers of every framing, answers that break off
// anywhere, time limits, heads past their bounds, an answer that comes
// before the upload has ended, and when a request is sent a second time.

#include "http/plain/plain_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>

#include "support/raw_upstream.hpp"
#include "support/run_awaitable.hpp"

namespace keelgard::http::plain {
namespace {

namespace asio = boost::asio;
namespace support = keelgard::testing;
using namespace std::chrono_literals;
using namespace std::string_literals;
using support::RawConnection;
using support::RawUpstream;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The head must end with its last line's CRLF, since the length field is appended directly. For
// the body "ok" it adds "content-length: 2", the blank line and the two bytes.
std::string with_length(std::string head, std::string_view body) {
  return fmt::format("{}content-length: {}\r\n\r\n{}", head, body.size(), body);
}

const std::string kOk = with_length("HTTP/1.1 200 OK\r\n", "ok");

// Answers every request on every connection with `wire`, while the client keeps it open.
RawUpstream::Script serve_each(std::string wire) {
  return [wire](RawConnection& connection) {
    while (connection.read_request()) connection.send(wire);
  };
}

// Requests as they came, each with the connection that carried it.
struct Seen {
  // Upstream scripts add requests while the test is driving the client, so each access to requests
  // takes this lock.
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::string>> requests;

  void add(const RawConnection& connection, std::string request) {
    std::lock_guard lock(mutex);
    requests.emplace_back(connection.index(), std::move(request));
  }
  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<std::pair<std::size_t, std::string>> all() {
    std::lock_guard lock(mutex);
    return requests;
  }
};

// A body that gives one piece, then nothing more for ever.
class UnendingBody final : public BodySource {
 public:
  // With no length to announce, the client cannot know how much is still to come.
  std::optional<std::uint64_t> length() const override { return std::nullopt; }
  // The first call gives 5 bytes and needs room for them; later calls answer waiting, not end, so
  // the request is never complete.
  Read read(std::span<char> into) override {
    if (given_) return Read{State::waiting, 0};
    given_ = true;
    std::memcpy(into.data(), "start", 5);
    return Read{State::data, 5};
  }
  // The callback is kept but never called, so nothing from the body's side can move the upload on.
  // Only the answer can finish such an exchange.
  void on_readable(std::function<void()> wake) override { wake_ = std::move(wake); }

 private:
  bool given_ = false;
  std::function<void()> wake_;
};

// A body of known bytes, all there at once.
class ReadyBody final : public BodySource {
 public:
  explicit ReadyBody(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::uint64_t> length() const override { return bytes_.size(); }
  // The end is reported by a call of its own after the last bytes: with room for 4, "onetwo" comes
  // as 4, 2 and then end. The position only moves forward, so a piece is given once and cannot be
  // read here again for a second sending.
  Read read(std::span<char> into) override {
    if (at_ == bytes_.size()) return Read{State::end, 0};
    const std::size_t n = std::min(into.size(), bytes_.size() - at_);
    std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    return Read{State::data, n};
  }
  // Needs no callback, because read() never answers waiting.
  void on_readable(std::function<void()>) override {}

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

class PlainClientTest : public ::testing::Test {
 protected:
  // Drives io_ until the task has finished and returns its result, so the tests can be written as
  // plain sequential code while the client stays asynchronous.
  template <typename T>
  T run(asio::awaitable<T> task) {
    return support::run_to_end(io_, std::move(task), "the client");
  }

  UpstreamResult send(const std::string& url, std::string body = "{}") {
    return run(client_->send(url, {}, std::move(body)));
  }

  // The whole body, or the chain of the error that ended it.
  std::string read_all(UpstreamAnswer& answer) {
    // Success and failure both become one string, so a case can compare either with a single
    // expectation.
    auto body = run(answer.read_all());
    return body ? *body : "error: " + error_chain(body.error());
  }

  // Replaces the client together with whatever connections it had pooled, so the next request
  // starts on a fresh one.
  void use_settings(ClientSettings settings) {
    client_ = std::make_unique<PlainClient>(io_.get_executor(), std::move(settings));
  }

  // Declared before client_, whose initializer uses its executor. Members are destroyed in reverse
  // order, so the client also goes first.
  asio::io_context io_;
  std::unique_ptr<PlainClient> client_ = std::make_unique<PlainClient>(io_.get_executor(), ClientSettings{});
};

// Three requests in a row show whether the connection is kept: one accepted connection means it
// was reused, three that it was not. The chunked pieces break inside a chunk, so the client must
// carry its state over several reads. The 304 announces 9 bytes and sends none, and reuse works
// only if the client does not wait for them.
TEST_F(PlainClientTest, WellMadeAnswersOfEveryFramingAndWhenTheirConnectionIsKept) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;  // sent one write after another
    bool closes;                      // the upstream closes after the answer
    unsigned status;
    std::string body;
    std::size_t connections;  // for three requests in a row
  };
  const std::vector<Case> cases = {
      {"length", {with_length("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n", R"({"id":1})")}, false, 200,
       R"({"id":1})", 1},
      {"chunked in pieces",
       {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n", "5\r\nhel", "lo\r\n", "6\r\n world\r\n", "0\r\n\r\n"},
       false, 200, "hello world", 1},
      {"an interim answer first", {"HTTP/1.1 100 Continue\r\n\r\n", kOk}, false, 200, "ok", 1},
      {"no content", {"HTTP/1.1 204 No Content\r\n\r\n"}, false, 204, "", 1},
      {"not modified", {"HTTP/1.1 304 Not Modified\r\ncontent-length: 9\r\n\r\n"}, false, 304, "", 1},
      {"closing", {with_length("HTTP/1.1 200 OK\r\nconnection: close\r\n", "ok")}, true, 200, "ok", 3},
      {"until the end", {"HTTP/1.1 200 OK\r\n\r\nall of it"}, true, 200, "all of it", 3},
      {"HTTP/1.0", {with_length("HTTP/1.0 200 OK\r\n", "ok")}, true, 200, "ok", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds a reference to the case, which outlives the upstream: upstream is destroyed at the end
    // of each round of the loop.
    RawUpstream upstream([&c](RawConnection& connection) {
      while (connection.read_request()) {
        for (const auto& piece : c.pieces) connection.send(piece);
        // Leaving the script ends the connection, which is what finishes the body in the case
        // without any framing.
        if (c.closes) return;
      }
    });
    for (int i = 0; i < 3; ++i) {
      auto answer = send(upstream.url());
      ASSERT_TRUE(answer) << error_chain(answer.error());
      EXPECT_EQ((*answer)->status(), c.status);
      // The body has to be read to its end before the next request, as the connection is free for
      // reuse only then.
      EXPECT_EQ(read_all(**answer), c.body);
    }
    EXPECT_EQ(upstream.connections_accepted(), c.connections);
  }
}

// The error kind tells how far the answer got: connect when no final status line came, request
// when the head was cut or malformed, builder when it was not HTTP, body once the head was
// complete. The NUL case is a string literal with the s suffix, which keeps the bytes behind the
// NUL.
TEST_F(PlainClientTest, AnswersThatBreakOffFailAsTheCurlClientReportsThem) {
  struct Case {
    std::string name;
    std::string wire;  // sent, then the connection ends
    bool reset;        // ended by a reset instead of a close
    bool head_fails;   // the failure comes before the head is complete
    ClientErrorKind kind;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"nothing", "", false, true, ClientErrorKind::connect, "Empty reply from server"},
      {"a reset", "", true, true, ClientErrorKind::connect, "Recv failure: Connection reset by peer"},
      {"half a status line", "HTTP/1.1 20", false, true, ClientErrorKind::connect, "Empty reply from server"},
      {"after an interim head", "HTTP/1.1 100 Continue\r\n\r\n", false, true, ClientErrorKind::connect,
       "Empty reply from server"},
      {"mid-head", "HTTP/1.1 200 OK\r\nx-a: 1\r\n", false, true, ClientErrorKind::request,
       "the response ended without a complete head"},
      {"not HTTP", "hello\r\n\r\n", false, true, ClientErrorKind::builder, "Received HTTP/0.9 when not allowed"},
      {"a NUL in the head", "HTTP/1.1 200 OK\r\nx-a: a\0b\r\n\r\n"s, false, true,
       ClientErrorKind::request, "Nul byte in header"},
      {"a line without a colon", "HTTP/1.1 200 OK\r\nx-a: 1\r\nno colon\r\ncontent-length: 0\r\n\r\n", false, true,
       ClientErrorKind::request, "Header without colon"},
      {"a length that is no number", "HTTP/1.1 200 OK\r\ncontent-length: abc\r\n\r\n", false, true,
       ClientErrorKind::request, "Invalid Content-Length: value"},
      {"mid-body, length", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc", false, false, ClientErrorKind::body,
       "transfer closed with 7 bytes remaining to read"},
      {"mid-body, chunked", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n", false, false,
       ClientErrorKind::body, "transfer closed with outstanding read data remaining"},
      {"a broken chunk", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\nabc\r\n", false, false,
       ClientErrorKind::body, "Illegal or missing hexadecimal sequence in chunked-encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawUpstream upstream([&c](RawConnection& connection) {
      if (!connection.read_request()) return;
      connection.send(c.wire);
      // Without a reset the script just returns, and the client sees an ordinary close.
      if (c.reset) connection.reset();
    });
    const std::string url = upstream.url();
    auto answer = send(url);
    const std::string sending = "error sending request for url (" + url + ")";
    // A failure in the head makes send() itself fail. Once the head is complete, send() succeeds
    // and the break shows only when the body is read.
    if (c.head_fails) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, c.kind) << answer.error().diagnostic();
      // The builder kind has a text of its own; the other head failures share one text and differ
      // in kind and cause.
      EXPECT_EQ(answer.error().text, c.kind == ClientErrorKind::builder ? "builder error for url (" + url + ")" : sending);
      EXPECT_EQ(answer.error().causes, std::vector<std::string>{c.cause});
    } else {
      ASSERT_TRUE(answer) << error_chain(answer.error());
      EXPECT_EQ(read_all(**answer), "error: error reading a body from connection \u2192 " + c.cause);
    }
    EXPECT_EQ(upstream.connections_accepted(), 1U) << "a fresh connection is never tried again";
  }
}

// The head promises 10 bytes, and 3 arrive before the reset. The stream must hand out those 3 as a
// chunk of their own and report the error at the next call, rather than lose them to the failure.
TEST_F(PlainClientTest, BytesThatCameBeforeABreakAreStreamedFirst) {
  RawUpstream upstream([](RawConnection& connection) {
    if (!connection.read_request()) return;
    connection.send("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc");
    connection.reset();
  });
  auto answer = send(upstream.url());
  ASSERT_TRUE(answer) << error_chain(answer.error());
  auto stream = (*answer)->body_stream();
  EXPECT_EQ(run(stream->next()), BodyChunk(std::string("abc")));
  const BodyChunk broken = run(stream->next());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is_body()) << broken.error().diagnostic();
}

// A request is sent again only if its connection came from the pool and no byte of an answer has
// arrived. Part of a head is enough to rule that out, leaving 1 connection and an error. The
// replacing connection is fresh, so when it fails as well there is no third try and the count
// stays at 2.
TEST_F(PlainClientTest, APooledConnectionFoundDeadIsReplacedOnceAndOnlyBeforeAnyAnswerByte) {
  struct Case {
    std::string name;
    // What the first connection does with the second request, after answering the first.
    std::function<void(RawConnection&)> second_request;
    // What any later connection does with a request.
    std::function<void(RawConnection&)> later;
    bool succeeds;
    std::size_t connections;
  };
  const auto answers = [](RawConnection& c) { c.send(kOk); };
  const auto closes = [](RawConnection& c) { c.close(); };
  const std::vector<Case> cases = {
      {"closed while idle", [](RawConnection& c) { c.close(); }, answers, true, 2},
      {"closed after reading it", [](RawConnection& c) { (void)c.read_request(); }, answers, true, 2},
      {"reset after reading it",
       [](RawConnection& c) {
         (void)c.read_request();
         c.reset();
       },
       answers, true, 2},
      {"part of a head, then closed",
       [](RawConnection& c) {
         (void)c.read_request();
         c.send("HTTP/1.1 200 OK\r\n");
       },
       answers, false, 1},
      {"the fresh connection fails too", [](RawConnection& c) { (void)c.read_request(); }, closes, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    RawUpstream upstream([&](RawConnection& connection) {
      // Index 0 is the connection that gets pooled: it answers the first request and then meets
      // the second one in the way the case describes.
      if (connection.index() == 0) {
        auto first = connection.read_request();
        if (!first) return;
        seen.add(connection, *first);
        connection.send(kOk);
        // Requests read in here are not added to seen, so seen holds the first request and what
        // reaches later connections.
        c.second_request(connection);
        return;
      }
      auto request = connection.read_request();
      if (!request) return;
      seen.add(connection, *request);
      c.later(connection);
    });
    auto first = send(upstream.url(), "first");
    ASSERT_TRUE(first) << error_chain(first.error());
    // Reading the first answer whole returns its connection to the pool; without that the second
    // request would not meet a pooled connection.
    EXPECT_EQ(read_all(**first), "ok");
    auto second = send(upstream.url(), "second");
    EXPECT_EQ(second.has_value(), c.succeeds) << (second ? "" : error_chain(second.error()));
    if (second) EXPECT_EQ(read_all(**second), "ok");
    EXPECT_EQ(upstream.connections_accepted(), c.connections);
    if (c.connections == 2) {
      ASSERT_EQ(seen.all().size(), 2U);
      // The last request seen must have come over the second connection, index 1.
      EXPECT_EQ(seen.all().back().first, 1U);
      EXPECT_THAT(seen.all().back().second, EndsWith("second")) << "the same request, sent again whole";
    }
  }
}

TEST_F(PlainClientTest, AStreamedBodyIsSentAgainWholeOnTheReplacingConnection) {
  Seen seen;
  RawUpstream upstream([&](RawConnection& connection) {
    auto request = connection.read_request();
    if (!request) return;
    seen.add(connection, *request);
    connection.send(kOk);
    // Returning closes this connection after a normal answer, so the client has pooled one that is
    // about to die.
    if (connection.index() == 0) return;  // closed behind the pooled connection
    while ((request = connection.read_request())) seen.add(connection, *request);
  });
  auto first = send(upstream.url());
  ASSERT_TRUE(first);
  EXPECT_EQ(read_all(**first), "ok");
  // Runs the client's io_ context as well, so the close can be noticed while the connection lies
  // idle, before the next request is made.
  support::run_for(io_, 50ms);  // the upstream's close arrives

  auto forwarded = run(client_->forward({"PUT", upstream.url("/v1/files"), {}, std::make_shared<ReadyBody>("onetwo")}));
  ASSERT_TRUE(forwarded) << error_chain(forwarded.error());
  EXPECT_EQ(read_all(**forwarded), "ok");
  // The replacing connection records every request it reads, so a body sent twice there would make
  // more than two entries.
  const auto requests = seen.all();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].first, 1U);
  EXPECT_THAT(requests[1].second, StartsWith("PUT /v1/files HTTP/1.1\r\n"));
  // The body follows the blank line directly, without chunk sizes, because ReadyBody knows its
  // length.
  EXPECT_THAT(requests[1].second, EndsWith("\r\n\r\nonetwo"));
}

// An upload the upstream holds up by not reading waits for room and goes on
// when it reads again, on a fresh connection and on a pooled one alike.
TEST_F(PlainClientTest, AnUploadTheUpstreamHoldsUpGoesOnWhenItReadsAgain) {
  const std::string large(8 * 1024 * 1024, 'x');  // twice what the sockets' buffers can hold
  Seen seen;
  RawUpstream upstream(
      [&](RawConnection& connection) {
        // Serves both turns on one connection, so the second upload is held up on a connection
        // that has already carried an exchange.
        for (int served = 0; served < 2; ++served) {
          // Reads only after the client's writes have stalled. Reading at once could let the
          // upload pass without the client ever having to wait for room.
          if (!connection.wait_until_held_up()) return;
          auto request = connection.read_request();
          if (!request) return;
          seen.add(connection, *request);
          connection.send(kOk);
        }
      },
      64 * 1024);
  for (const char* turn : {"fresh connection", "pooled connection"}) {
    SCOPED_TRACE(turn);
    auto answer = send(upstream.url(), large);
    ASSERT_TRUE(answer) << error_chain(answer.error());
    EXPECT_EQ(read_all(**answer), "ok");
  }
  // One accepted connection proves that the second turn really used the pooled one.
  EXPECT_EQ(upstream.connections_accepted(), 1U);
  const auto requests = seen.all();
  ASSERT_EQ(requests.size(), 2U);
  for (const auto& [connection, request] : requests) {
    EXPECT_EQ(connection, 0U);
    // Compares the whole body, so bytes lost or repeated where the writing paused would show.
    EXPECT_THAT(request, EndsWith("\r\n\r\n" + large));
  }
}

// The upstream answers at the request's head and, once the client's writes
// are held up by it, sends the answer's body only after the client has
// stopped sending: a client that went on uploading would never see the end
// of the answer.
RawUpstream::Script refuse_at_head(std::promise<bool>& upload_stopped) {
  // The promise is held by reference and must outlive the upstream, so the test declares it first.
  // It can be set once, which allows one connection per script.
  return [&upload_stopped](RawConnection& connection) {
    if (!connection.read_head()) return;
    // The head announces the 21 bytes of the JSON body sent at the end, so the client has a
    // complete head but must keep reading.
    connection.send("HTTP/1.1 413 Payload Too Large\r\ncontent-type: application/json\r\ncontent-length: 21\r\n\r\n");
    // The order matters: first the client's writes stall, then the rest is drained until the
    // client stops sending. The connection can still carry the answer's body afterwards, so the
    // client may end only its sending side.
    const bool stopped = connection.wait_until_held_up() && connection.drain_until_closed();
    upload_stopped.set_value(stopped);
    if (stopped) connection.send(R"({"error":"too large"})");
  };
}

// Covers two ways of being stuck in an upload: waiting for a body source that has no more to give,
// and waiting for room in the socket with a large body in memory. In both the client must watch
// for the answer while it sends, and must deliver it whole instead of reporting a failed upload.
TEST_F(PlainClientTest, AnAnswerBeforeTheUploadEndsStopsTheUploadAndIsDelivered) {
  std::promise<bool> streamed_stopped;
  RawUpstream streamed(refuse_at_head(streamed_stopped));
  // A body that never ends.
  auto answer = run(client_->forward({"POST", streamed.url("/v1/files"), {}, std::make_shared<UnendingBody>()}));
  ASSERT_TRUE(answer) << error_chain(answer.error());
  EXPECT_EQ((*answer)->status(), 413U);
  EXPECT_EQ(read_all(**answer), R"({"error":"too large"})");
  // Waits for the script's verdict, which is set before the script sends the answer's body.
  EXPECT_TRUE(streamed_stopped.get_future().get());

  std::promise<bool> whole_stopped;
  RawUpstream whole(refuse_at_head(whole_stopped), 64 * 1024);
  // Far more than the sockets' buffers hold.
  answer = send(whole.url(), std::string(16 * 1024 * 1024, 'x'));
  ASSERT_TRUE(answer) << error_chain(answer.error());
  EXPECT_EQ((*answer)->status(), 413U);
  EXPECT_EQ(read_all(**answer), R"({"error":"too large"})");
  EXPECT_TRUE(whole_stopped.get_future().get());
}

// The same wait ends in different words depending on which limit runs out and how far the exchange
// got: connecting, waiting for a head, or reading a body. The patterns leave the elapsed
// milliseconds open, since they vary from run to run.
TEST_F(PlainClientTest, TimeLimitsEndEachPhaseInCurlsWords) {
  // Connecting to a listener whose backlog is full never completes.
  asio::ip::tcp::acceptor full(io_);
  full.open(asio::ip::tcp::v4());
  full.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  full.listen(0);
  // Keeps the filling sockets alive to the end of the test; destroying them would close them and
  // could give the listener room again.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers;
  for (int i = 0; i < 8; ++i) {
    fillers.push_back(std::make_unique<asio::ip::tcp::socket>(io_));
    fillers.back()->async_connect(full.local_endpoint(), [](boost::system::error_code) {});
  }
  const std::string unreachable = fmt::format("http://127.0.0.1:{}/v1", full.local_endpoint().port());

  // The connect limit is far below the total one, so it is the one that must end this attempt.
  use_settings(ClientSettings{.connect_timeout = 200ms, .total_timeout = 5000ms});
  auto connect_limit = send(unreachable);
  ASSERT_FALSE(connect_limit);
  EXPECT_TRUE(connect_limit.error().is_timeout()) << connect_limit.error().diagnostic();
  ASSERT_EQ(connect_limit.error().causes.size(), 1U);
  EXPECT_THAT(connect_limit.error().causes[0],
              StartsWith(fmt::format("Failed to connect to 127.0.0.1 port {} after ", full.local_endpoint().port())));
  EXPECT_THAT(connect_limit.error().causes[0], EndsWith(" ms: Timeout was reached"));

  // The limits change places: now the total limit runs out while the client is still connecting,
  // and the cause names no host or port. This client also serves the two cases below, with the
  // same 200 ms.
  use_settings(ClientSettings{.connect_timeout = 5000ms, .total_timeout = 200ms});
  auto total_while_connecting = send(unreachable);
  ASSERT_FALSE(total_while_connecting);
  EXPECT_TRUE(total_while_connecting.error().is_timeout());
  EXPECT_THAT(total_while_connecting.error().causes, ::testing::ElementsAre(ContainsRegex(
                                                         "^Connection timed out after [0-9]+ milliseconds$")));

  std::promise<bool> closed_while_waiting;
  RawUpstream silent([&](RawConnection& connection) {
    // Takes the request but never answers. The drain ends when the client closes, which shows that
    // a timeout does not leave the connection open.
    if (connection.read_request()) closed_while_waiting.set_value(connection.drain_until_closed());
  });
  auto no_head = send(silent.url());
  ASSERT_FALSE(no_head);
  EXPECT_TRUE(no_head.error().is_timeout());
  EXPECT_EQ(no_head.error().text, "error sending request for url (" + silent.url() + ")");
  EXPECT_THAT(no_head.error().causes, ::testing::ElementsAre(ContainsRegex(
                                          "^Operation timed out after [0-9]+ milliseconds with 0 bytes received$")));
  auto closed = closed_while_waiting.get_future();
  // Bounded, so a client that keeps the connection open fails the test instead of hanging it.
  ASSERT_EQ(closed.wait_for(support::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(closed.get());

  RawUpstream stalling([](RawConnection& connection) {
    if (!connection.read_request()) return;
    connection.send("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc");
    (void)connection.drain_until_closed();
  });
  // The head arrives in time, so send() succeeds. The total limit goes on running over the body
  // and ends the read after 3 of the 10 announced bytes.
  auto stalled = send(stalling.url());
  ASSERT_TRUE(stalled) << error_chain(stalled.error());
  auto body = run((*stalled)->read_all());
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().is_timeout());
  EXPECT_EQ(body.error().text, "error reading a body from connection");
  EXPECT_THAT(body.error().causes, ::testing::ElementsAre(ContainsRegex(
                                       "^Operation timed out after [0-9]+ milliseconds with 3 out of 10 bytes received$")));
}

TEST_F(PlainClientTest, AHeadPastItsBoundIsRefusedAtOnceAndItsConnectionClosed) {
  // A total limit of 0 means none, so only the refusal can end the wait for these unfinished
  // heads.
  use_settings(ClientSettings{.total_timeout = 0ms, .max_header_bytes = 1024, .max_header_count = 8});
  struct Case {
    std::string name;
    std::string wire;  // the connection then stays open
    std::string reason;
  };
  // Neither head has its closing blank line. The second has 1 + 8 = 9 fields against a bound of 8
  // and stays well below 1024 bytes, so the count alone refuses it.
  const std::vector<Case> cases = {
      {"a line that never ends", "HTTP/1.1 200 OK\r\nx-big: " + std::string(8 * 1024, 'a'),
       "response head larger than the limit of 1024 bytes (server.max_header_bytes)"},
      {"too many fields", "HTTP/1.1 200 OK\r\n" + std::string(9, 'x') + ": 1\r\na: 1\r\nb: 1\r\nc: 1\r\nd: 1\r\ne: 1\r\nf: 1\r\ng: 1\r\nh: 1\r\n",
       "response head with more than 8 header fields (server.max_header_count)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<bool> closed;
    RawUpstream upstream([&](RawConnection& connection) {
      if (!connection.read_request()) return;
      connection.send(c.wire);
      // Becomes true when the client closes its side, which it must do on its own as the upstream
      // keeps the connection open.
      closed.set_value(connection.drain_until_closed());
    });
    auto answer = send(upstream.url());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ClientErrorKind::request);
    // Here the text carries the reason and the url moves into the causes, the other way round from
    // the errors that start with "error sending request".
    EXPECT_EQ(answer.error().text, "upstream answer refused: " + c.reason);
    EXPECT_EQ(answer.error().causes, std::vector<std::string>{"for url (" + upstream.url() + ")"});
    auto done = closed.get_future();
    ASSERT_EQ(done.wait_for(support::kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(done.get());
  }
}

}  // namespace
}  // namespace keelgard::http::plain
