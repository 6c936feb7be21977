/*
 * Runs the curl client and the plain client through the same exchanges with a FakeUpstream, so
 * that both must agree on heads, bodies, errors, pooling, timeouts and cancellation. A test first
 * scripts the upstream, then sends a request and drives io_ until the answer or the error is
 * there; the body follows through read_all or by pulling chunks from a stream. The client makes
 * progress only while a helper runs io_, so waiting for something the client does has to go
 * through run, run_until or run_for. Gated scripts hold each chunk back until the test releases
 * it, which fixes the order of events without relying on timing.
 */
#include "http/client_settings.hpp"
#include "http/upstream.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include "support/fake_upstream.hpp"
#include "support/header_list.hpp"
#include "support/outbound_clients.hpp"
#include "support/run_awaitable.hpp"

namespace keelgard::http {

// Readable failure messages for pulled chunks.
void PrintTo(const BodyChunk& chunk, std::ostream* out) {
  // A pull has three outcomes: an error, an empty optional for the regular end of the body, or
  // bytes. The error is tested first because the inner optional exists only without one.
  if (!chunk) *out << "error: " << chunk.error().diagnostic();
  else if (!*chunk) *out << "end of body";
  else *out << "chunk \"" << **chunk << "\"";
}

namespace {

namespace asio = boost::asio;
namespace support = keelgard::testing;
using namespace std::chrono_literals;
using support::ClientKind;
using support::closed_port;
using support::Ending;
using support::FakeUpstream;
using support::header_list;
using support::Framing;
using support::RecordedRequest;
using support::Script;
using ::testing::ElementsAre;
using ::testing::Optional;
using ::testing::StartsWith;

using PostResult = UpstreamResult;
using Answer = std::unique_ptr<UpstreamAnswer>;

constexpr std::string_view kPath = "/v1/chat/completions";
// A streamed body never holds more than its limit plus one network read.
constexpr std::size_t kBufferBound = kBodyBufferLimit + 16 * 1024;

std::vector<std::string> header_names(const Headers& headers) {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.name);
  return names;
}

// Builds an answer whose chunks wait for release_chunks; a chunk that is not released stays
// unsent, which the timeout and cancellation tests use to keep a read pending.
Script gated_stream(std::vector<std::string> chunks, Framing framing, Ending ending = Ending::complete) {
  Script script;
  script.chunks = std::move(chunks);
  script.framing = framing;
  script.gated = true;
  script.ending = ending;
  return script;
}

// Every case holds for both clients: the curl client and the plain HTTP/1.1 one.
class ClientTest : public ::testing::TestWithParam<ClientKind> {
 protected:
  // Runs a coroutine of the test on `io`; a coroutine that does not finish
  // within the bounded wait fails the test.
  template <typename T>
  T run(asio::awaitable<T> task) {
    return support::run_to_end(io_, std::move(task), "the client");
  }

  // Drives one send to its end and hands back the answer or the ClientError. The answer arrives
  // with the head; its body is still to be read.
  PostResult post(std::string url, Headers headers = {}, std::string body = "{}") {
    return run(client_->send(std::move(url), std::move(headers), std::move(body)));
  }

  // For tests that need an answer to go on. It throws instead of using ASSERT, which works only in
  // functions returning void; GoogleTest reports the exception as a failure of the test. An HTTP
  // status such as 429 is an answer, not an error, and passes through.
  Answer post_ok(std::string url, Headers headers = {}, std::string body = "{}") {
    auto result = post(std::move(url), std::move(headers), std::move(body));
    if (!result) throw std::runtime_error("post failed: " + error_chain(result.error()));
    return std::move(*result);
  }

  // Replaces the fixture's default client, so call it before the first request of a test.
  void use_settings(ClientSettings settings) { client_ = support::make_client(GetParam(), io_.get_executor(), settings); }

  // Lets the client work until `done` holds (bounded).
  template <typename Predicate>
  bool run_until(Predicate done, std::chrono::milliseconds limit = support::kWaitLimit) {
    // Alternates between checking and running io_ for 5 ms, because the condition can depend on
    // work the client does on that loop. The check after the loop still accepts a condition that
    // came true in the last slice.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) support::run_for(io_, 5ms);
    return done();
  }

  // The order of these members matters: client_ is built on the executor of io_, and as the last
  // member it is destroyed first, while the loop and the upstream still exist.
  asio::io_context io_;
  FakeUpstream upstream_;
  std::unique_ptr<Upstream> client_ = support::make_client(GetParam(), io_.get_executor());
};

TEST_P(ClientTest, SendsExactlyTheGivenHeadersAndBody) {
  upstream_.respond_with(Script::json(200, R"({"id":"x"})"));
  auto response = post_ok(upstream_.url(kPath),
                          header_list({{"Content-Type", "application/json"},
                                        {"authorization", "Bearer sk-1"},
                                        {"user-agent", "agent/1.0"},
                                        {"x-empty", ""}}),
                          R"({"model":"m"})");

  const auto request = upstream_.wait_for_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, kPath);
  EXPECT_EQ(request->body, R"({"model":"m"})");
  // The match is exact apart from order: four names come from the caller, host and content-length
  // from the client itself. Any further default header fails the test.
  EXPECT_THAT(header_names(request->headers),
              ::testing::UnorderedElementsAre("host", "content-length", "content-type", "authorization", "user-agent",
                                              "x-empty"));
  EXPECT_THAT(request->headers.find("content-type"), Optional(std::string_view("application/json")));
  EXPECT_THAT(request->headers.find("authorization"), Optional(std::string_view("Bearer sk-1")));
  EXPECT_THAT(request->headers.find("user-agent"), Optional(std::string_view("agent/1.0")));
  EXPECT_THAT(request->headers.find("x-empty"), Optional(std::string_view("")));
  // The body {"model":"m"} is 13 bytes long.
  EXPECT_THAT(request->headers.find("content-length"), Optional(std::string_view("13")));
}

TEST_P(ClientTest, AddsNoDefaultHeadersEvenForALargeBody) {
  // curl would add Accept, a form content type and, above 1 KiB, Expect: 100-continue.
  const std::string body(2 * 1024 * 1024, 'x');
  auto response = post_ok(upstream_.url(kPath), {}, body);

  const auto request = upstream_.wait_for_request();
  ASSERT_TRUE(request);
  EXPECT_THAT(header_names(request->headers), ::testing::UnorderedElementsAre("host", "content-length"));
  EXPECT_EQ(request->body, body);
}

TEST_P(ClientTest, DeliversTheFinalHeadAndTheWholeBody) {
  Script script = Script::json(429, R"({"error":"slow down"})");
  // Two interim heads go out before the 429; neither may be taken for the answer or leave a field
  // in its headers.
  script.informational = {100, 103};
  script.headers.push_back({"X-RateLimit-Remaining", "0"});
  script.headers.push_back({"x-multi", "one"});
  script.headers.push_back({"x-multi", "two"});
  upstream_.respond_with(script);

  auto response = post_ok(upstream_.url(kPath));
  EXPECT_EQ(response->status(), 429u);
  // This match is ordered, and the two x-multi fields must stay separate entries instead of being
  // merged into one.
  EXPECT_THAT(header_names(response->headers()),
              ElementsAre("content-type", "x-ratelimit-remaining", "x-multi", "x-multi", "content-length"));
  EXPECT_THAT(response->headers().find("x-ratelimit-remaining"), Optional(std::string_view("0")));
  EXPECT_EQ(run(response->read_all()), R"({"error":"slow down"})");
}

TEST_P(ClientTest, CompletesAtTheHeadAndStreamsChunksAsTheyArrive) {
  for (const auto framing : {Framing::chunked, Framing::content_length}) {
    SCOPED_TRACE(framing == Framing::chunked ? "chunked" : "content-length");
    const std::vector<std::string> chunks = {"data: a\n\n", "data: bb\n\n", "data: [DONE]\n\n"};
    upstream_.respond_with(gated_stream(chunks, framing));
    // The same upstream serves both framings, so the count is taken as a difference and the second
    // pass need not start from zero.
    const std::size_t sent_before = upstream_.chunks_sent();

    auto response = post_ok(upstream_.url(kPath));
    EXPECT_EQ(response->status(), 200u);
    EXPECT_EQ(upstream_.chunks_sent(), sent_before) << "the head must not wait for the body";

    auto stream = response->body_stream();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      // Only one chunk is released for each pull. A client that waited for more data before
      // handing this one over would run into the bounded wait of run. For i = 1 the upstream must
      // have sent exactly two chunks of this answer.
      upstream_.release_chunks(1);
      EXPECT_EQ(run(stream->next()), BodyChunk(chunks[i]));
      EXPECT_EQ(upstream_.chunks_sent(), sent_before + i + 1) << "chunk " << i << " was read before the next was sent";
    }
    // The regular end is an empty optional, not an error, under both framings.
    EXPECT_EQ(run(stream->next()), BodyChunk(std::nullopt));
  }
}

TEST_P(ClientTest, ASlowReaderPausesTheTransferAndBoundsWhatIsBuffered) {
  constexpr std::size_t kChunkSize = 64 * 1024;
  constexpr std::size_t kChunks = 256;  // 16 MiB: far more than the socket buffers of both ends hold
  Script script;
  // Chunk i is filled with one letter, 'a' + i % 26, so the expected byte at any offset of the
  // body can be computed later without keeping a copy.
  for (std::size_t i = 0; i < kChunks; ++i) script.chunks.emplace_back(kChunkSize, static_cast<char>('a' + i % 26));
  upstream_.respond_with(script);

  auto response = post_ok(upstream_.url(kPath));
  auto stream = response->body_stream();
  auto first = run(stream->next());
  ASSERT_TRUE(first && *first);
  std::size_t received = (*first)->size();

  // The reader stops pulling while the client keeps running.
  support::run_for(io_, 500ms);
  // The two checks belong together: the first limits what the client holds, the second shows that
  // the pause reaches the sender, which could not get rid of all 16 MiB.
  EXPECT_LE(support::buffered_bytes(*stream), kBufferBound);
  EXPECT_LT(upstream_.body_bytes_sent(), kChunkSize * kChunks) << "the upstream could send everything: no pause";

  std::size_t largest_buffer = 0;
  bool contents_match = true;
  while (true) {
    // Measured before each pull, since the pull itself takes bytes out of the buffer.
    largest_buffer = std::max(largest_buffer, support::buffered_bytes(*stream));
    auto chunk = run(stream->next());
    ASSERT_TRUE(chunk) << error_chain(chunk.error());
    if (!*chunk) break;
    // Samples a byte every 4 KiB. Chunks pulled here need not match those sent, so the letter
    // follows from the offset in the whole body: offset 1,800,000 / 65,536 is chunk 27, and 27 %
    // 26 = 1 gives 'b'. A single flag keeps a mismatch from being reported for every sample.
    for (std::size_t at = 0; at < (*chunk)->size(); at += 4096)
      contents_match = contents_match && (**chunk)[at] == static_cast<char>('a' + (received + at) / kChunkSize % 26);
    received += (*chunk)->size();
  }
  EXPECT_EQ(received, kChunkSize * kChunks);
  EXPECT_TRUE(contents_match);
  EXPECT_LE(largest_buffer, kBufferBound);
}

TEST_P(ClientTest, ReadAllResumesATransferPausedBeforeItWasCalled) {
  Script script;
  for (int i = 0; i < 32; ++i) script.chunks.emplace_back(32 * 1024, static_cast<char>('A' + i));
  upstream_.respond_with(script);
  std::string expected;
  for (const auto& chunk : script.chunks) expected += chunk;

  auto response = post_ok(upstream_.url(kPath));
  support::run_for(io_, 200ms);  // the unread body fills the buffer and pauses the transfer
  auto body = run(response->read_all());
  ASSERT_TRUE(body) << error_chain(body.error());
  // Comparing inside EXPECT_TRUE reports only the size on failure; EXPECT_EQ would print two
  // bodies of 1 MiB.
  EXPECT_TRUE(*body == expected) << "body of " << body->size() << " bytes differs";
}

TEST_P(ClientTest, RefusedConnectionIsAConnectErrorWithItsCause) {
  const auto port = closed_port();
  const std::string url = fmt::format("http://127.0.0.1:{}{}", port, kPath);
  auto result = post(url);

  ASSERT_FALSE(result);
  const ClientError& error = result.error();
  EXPECT_TRUE(error.is_connect()) << error.diagnostic();
  EXPECT_FALSE(error.is_timeout());
  EXPECT_EQ(error.text, fmt::format("error sending request for url ({})", url));
  ASSERT_EQ(error.causes.size(), 1u);
  // Only the start of the cause is fixed, and both clients must word it alike; what follows may
  // vary.
  EXPECT_THAT(error.causes[0], StartsWith(fmt::format("Failed to connect to 127.0.0.1 port {}", port)));
  EXPECT_EQ(error_chain(error), error.text + " \u2192 " + error.causes[0]);
}

TEST_P(ClientTest, AnUpstreamThatNeverAnswersTimesOut) {
  use_settings(ClientSettings{.total_timeout = 300ms});
  // The upstream takes the connection but sends no answer, so the failure must count as a timeout
  // and not as a connect error. The connection must then be closed, not kept for reuse.
  upstream_.respond_with(Script::silent());
  auto result = post(upstream_.url(kPath));

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_timeout()) << result.error().diagnostic();
  EXPECT_FALSE(result.error().is_connect());
  EXPECT_TRUE(upstream_.wait_for_connection_closed(0));
}

TEST_P(ClientTest, TheTotalTimeOutAlsoEndsAStreamedBody) {
  use_settings(ClientSettings{.total_timeout = 300ms});
  upstream_.respond_with(gated_stream({"data: a\n\n", "never sent"}, Framing::chunked, Ending::hold_open));
  // Releasing one chunk up front lets the head and the first pull succeed within the 300 ms. The
  // second chunk stays gated and the connection open, so only the total timeout can end the second
  // pull.
  upstream_.release_chunks(1);

  auto response = post_ok(upstream_.url(kPath));
  auto stream = response->body_stream();
  EXPECT_EQ(run(stream->next()), BodyChunk("data: a\n\n"));
  auto failed = run(stream->next());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_timeout()) << failed.error().diagnostic();
}

TEST_P(ClientTest, ABodyCutOffMidwayIsABodyError) {
  for (const auto framing : {Framing::chunked, Framing::content_length}) {
    SCOPED_TRACE(framing == Framing::chunked ? "chunked" : "content-length");
    Script script;
    script.chunks = {"partial"};
    script.framing = framing;
    script.ending = Ending::cut_off;
    upstream_.respond_with(script);

    auto streamed = post_ok(upstream_.url(kPath));
    auto stream = streamed->body_stream();
    // Bytes that arrived before the cut are still delivered; the error comes with the next pull.
    EXPECT_EQ(run(stream->next()), BodyChunk("partial"));
    auto failed = run(stream->next());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_body()) << failed.error().diagnostic();
    EXPECT_EQ(failed.error().causes.size(), 1u);

    // read_all on the same answer must fail as a whole and not return "partial" as if the body
    // were complete.
    auto whole = post_ok(upstream_.url(kPath));
    auto body = run(whole->read_all());
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().is_body()) << body.error().diagnostic();
  }
}

TEST_P(ClientTest, RequestsThatCannotBeBuiltFailWithoutSendingAnything) {
  // The header cases use a URL that works, so their failure can only come from the headers.
  const std::string good_url = upstream_.url(kPath);
  struct Case {
    std::string name;
    std::string url;
    Headers headers;
  };
  const std::vector<Case> cases = {
      {"not a URL", "not a url at all", {}},
      {"unsupported scheme", "ftp://127.0.0.1/file", {}},
      {"CR LF in the URL", good_url + "\r\nx-injected: 1", {}},
      {"CR LF in a header value", good_url, header_list({{"authorization", "Bearer a\r\nx-injected: 1"}})},
      {"LF in a header value", good_url, header_list({{"x-a", "one\ntwo"}})},
      {"NUL in a header value", good_url, header_list({{"x-a", std::string_view("a\0b", 3)}})},
      {"space in a header name", good_url, header_list({{"bad name", "v"}})},
      {"framing header", good_url, header_list({{"content-length", "5"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = post(c.url, c.headers);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ClientErrorKind::builder) << result.error().diagnostic();
    EXPECT_FALSE(result.error().causes.empty());
  }
  // Checked after all cases. The count of connections matters too: a client that connected first
  // and refused afterwards would leave the list of requests empty but not this count at zero.
  EXPECT_TRUE(upstream_.requests().empty());
  EXPECT_EQ(upstream_.connections_accepted(), 0u);
}

TEST_P(ClientTest, SequentialRequestsReuseOneConnection) {
  upstream_.respond_with(Script::json(200, "{}"));
  for (int i = 0; i < 3; ++i) {
    auto response = post_ok(upstream_.url(kPath));
    // Each body is read to its end before the next request, since a half-read response costs its
    // connection.
    EXPECT_EQ(run(response->read_all()), std::string("{}"));
  }
  const auto requests = upstream_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.connection, 0u);
  EXPECT_EQ(upstream_.connections_accepted(), 1u);
}

TEST_P(ClientTest, AConnectionTheUpstreamClosesIsReplacedForTheNextRequest) {
  // Each new socket tends to get the number of the one just closed, which a
  // stale registration with the event loop would leave waiting for ever.
  Script closing = Script::json(200, "{}");
  closing.headers.push_back({"Connection", "close"});
  upstream_.respond_with(closing);
  for (int i = 0; i < 3; ++i) {
    auto response = post_ok(upstream_.url(kPath));
    EXPECT_EQ(run(response->read_all()), std::string("{}"));
  }
  const auto requests = upstream_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Connections are numbered from 0 in the order they were opened, so request i on connection i
  // means a new one each time.
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].connection, i);
}

TEST_P(ClientTest, AClientLeftIdleClosesItsPoolAndSaysSo) {
  int idle_calls = 0;
  ClientSettings settings;
  settings.idle_connection_lifetime = 100ms;
  settings.on_idle = [&] { ++idle_calls; };
  use_settings(settings);
  upstream_.respond_with(Script::json(200, "{}"));

  auto first = post_ok(upstream_.url(kPath));
  EXPECT_EQ(run(first->read_all()), std::string("{}"));
  // The idle period starts once the response is finished, and its timer can fire only while io_
  // runs, which run_until sees to.
  EXPECT_TRUE(run_until([&] { return idle_calls == 1; }));
  EXPECT_TRUE(upstream_.wait_for_connection_closed(0)) << "nothing would ever close the pooled connection";

  // The client works on as before, on a new connection, and idles again later.
  auto second = post_ok(upstream_.url(kPath));
  EXPECT_EQ(run(second->read_all()), std::string("{}"));
  EXPECT_EQ(upstream_.requests().back().connection, 1u);
  // The callback comes once for each idle period, so a client used again reports a second time.
  EXPECT_TRUE(run_until([&] { return idle_calls == 2; }));
}

TEST_P(ClientTest, AResponseDroppedHalfReadClosesItsConnectionInsteadOfPoolingIt) {
  // The script is chosen by request body: "first" gets a gated stream, every other request a short
  // complete answer.
  upstream_.respond_with([](const RecordedRequest& request) {
    return request.body == "first" ? gated_stream({"a", "b"}, Framing::chunked) : Script::json(200, "{}");
  });
  upstream_.release_chunks(1);
  {
    // The block ends with "b" still unsent, which destroys the stream and the response in the
    // middle of the body. On a reused connection the rest of that body would stand in front of the
    // next answer.
    auto response = post_ok(upstream_.url(kPath), {}, "first");
    auto stream = response->body_stream();
    EXPECT_EQ(run(stream->next()), BodyChunk("a"));
  }
  EXPECT_TRUE(upstream_.wait_for_connection_closed(0));

  auto second = post_ok(upstream_.url(kPath), {}, "second");
  EXPECT_EQ(run(second->read_all()), std::string("{}"));
  const auto request = upstream_.wait_for_request(1);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->connection, 1u);
}

// Makes the completion handler for co_spawn. It holds the outcome by shared pointer, so the record
// stays alive even if the test has let go of it. The error is null when the task ended normally.
template <typename T>
auto record_outcome(std::shared_ptr<support::detail::Outcome<T>> outcome) {
  return [outcome](std::exception_ptr error) {
    outcome->done = true;
    outcome->error = error;
  };
}

// Starts `task` on the io_context without waiting for it.
template <typename T>
std::shared_ptr<support::detail::Outcome<T>> spawn(asio::io_context& io, asio::awaitable<T> task) {
  auto outcome = std::make_shared<support::detail::Outcome<T>>();
  // The handler receives only an exception pointer, so the result of the task has to travel
  // through the outcome, where store_result puts it.
  asio::co_spawn(io, support::detail::store_result(std::move(task), outcome), record_outcome(outcome));
  return outcome;
}

// The same, with a cancellation slot (one per signal) the test controls.
template <typename T>
std::shared_ptr<support::detail::Outcome<T>> spawn_cancellable(asio::io_context& io, asio::awaitable<T> task,
                                                            asio::cancellation_signal& signal) {
  auto outcome = std::make_shared<support::detail::Outcome<T>>();
  // The slot refers to the signal, which must therefore outlive the running task. The caller emits
  // on it and then runs io_ until the outcome is done.
  asio::co_spawn(io, support::detail::store_result(std::move(task), outcome),
                 asio::bind_cancellation_slot(signal.slot(), record_outcome(outcome)));
  return outcome;
}

// A cancelled wait ends the coroutine the way every cancelled Asio operation
// does, so that no caller can take it for an upstream failure.
bool ended_by_cancellation(const std::exception_ptr& error) {
  // No error means the task ended normally, which is not a cancellation. An exception type can
  // only be examined by throwing it again; all but an Asio operation_aborted count as other
  // failures.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

TEST_P(ClientTest, CancellingAPendingPostDropsTheTransfer) {
  upstream_.respond_with(Script::silent());
  asio::cancellation_signal signal;
  auto outcome = spawn_cancellable(io_, client_->send(upstream_.url(kPath), {}, "{}"), signal);
  // Waits until the upstream has the request, so that the cancellation hits a transfer under way
  // and not one that has yet to start.
  ASSERT_TRUE(run_until([&] { return !upstream_.requests().empty(); }));

  signal.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(run_until([&] { return outcome->done; }));
  EXPECT_TRUE(ended_by_cancellation(outcome->error));
  // An empty value shows that send did not return at all; had it turned the cancellation into a
  // ClientError, the value would hold that result.
  EXPECT_FALSE(outcome->value);
  EXPECT_TRUE(upstream_.wait_for_connection_closed(0));
}

TEST_P(ClientTest, CancellingAPendingBodyReadDropsTheTransfer) {
  upstream_.respond_with(gated_stream({"a", "b"}, Framing::chunked));
  upstream_.release_chunks(1);
  auto response = post_ok(upstream_.url(kPath));
  auto stream = response->body_stream();
  EXPECT_EQ(run(stream->next()), BodyChunk("a"));

  asio::cancellation_signal signal;
  auto outcome = spawn_cancellable(io_, stream->next(), signal);
  // Gives the read time to start and to prove that it is waiting: "b" is never released, so
  // nothing but the signal can finish it.
  support::run_for(io_, 20ms);
  EXPECT_FALSE(outcome->done);
  signal.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(run_until([&] { return outcome->done; }));
  EXPECT_TRUE(ended_by_cancellation(outcome->error));
  EXPECT_FALSE(outcome->value);
  EXPECT_TRUE(upstream_.wait_for_connection_closed(0));
}

TEST_P(ClientTest, ManyConcurrentTransfersOnOneLoop) {
  constexpr int kTransfers = 40;
  upstream_.respond_with([](const RecordedRequest& request) {
    // The answer repeats the request body, so a mix-up between transfers shows in the text:
    // transfer 7 must end up with "data: 7" and then "data: [DONE]".
    Script script = Script::event_stream({"data: " + request.body + "\n\n", "data: [DONE]\n\n"}, 5ms);
    return script;
  });
  // The lambda captures nothing on purpose of lifetime: its arguments are kept in the coroutine
  // frame, while captures would live in the lambda object. The client is passed by reference and
  // must outlive the exchange. Errors come back as text, so a failed transfer shows its cause in
  // the comparison.
  auto exchange = [](Upstream& client, std::string url, std::string body) -> asio::awaitable<std::string> {
    auto response = co_await client.send(std::move(url), {}, std::move(body));
    if (!response) co_return "error: " + error_chain(response.error());
    auto all = co_await (*response)->read_all();
    co_return all ? *all : "error: " + error_chain(all.error());
  };
  std::vector<std::shared_ptr<support::detail::Outcome<std::string>>> outcomes;
  for (int i = 0; i < kTransfers; ++i)
    outcomes.push_back(spawn(io_, exchange(*client_, upstream_.url(kPath), std::to_string(i))));
  // All 40 tasks are queued before the loop runs, so they overlap; the values are read only once
  // every one of them is done.
  const auto all_done = [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->done; }); };
  ASSERT_TRUE(run_until(all_done));
  for (int i = 0; i < kTransfers; ++i)
    EXPECT_THAT(outcomes[i]->value, Optional(fmt::format("data: {}\n\ndata: [DONE]\n\n", i)));
}

// Runs each TEST_P above once per client, with ClientKindName providing the suffix of the test
// names.
INSTANTIATE_TEST_SUITE_P(Clients, ClientTest, ::testing::Values(ClientKind::curl, ClientKind::plain),
                         support::ClientKindName());

}  // namespace
}  // namespace keelgard::http
