// The /v1 routes keelgard does not serve itself, passed through over real
// sockets on HTTP/1.1 and HTTP/2: where each request goes (by its body's
// model, or the catch-all), what crosses unchanged and what stops at
// keelgard, bodies streamed both ways and bounded, and clients that stall
// mid-body cut off by their time limit.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "service_fixture.hpp"
#include "stream_client.hpp"
#include "support/h2_frames.hpp"

namespace keelgard::testing {
namespace {

using namespace std::chrono_literals;
// The map keeps one value per name: emplace ignores a repeat, so the first value wins and the map
// ends up smaller than the list. ByModel relies on that to spot duplicates. Lookups are
// case-sensitive, and the tests ask for lower-case names.
std::map<std::string, std::string> header_map(const http::Headers& headers) {
  std::map<std::string, std::string> out;
  for (const auto& header : headers) out.emplace(header.name, header.value);
  return out;
}

// Each test runs once per protocol, taken from GetParam(). The aliases below (ByModel,
// ResponsesRoutes, Streaming) are this same class under other names, so googletest files their
// tests as separate suites, each needing its own instantiation at the end.
class PassthroughTest : public ChatServiceTest {
 protected:
  // Sends the whole body in one go and returns the finished response. Tests that must hold part of
  // a body back use streamed_request() with a BodyFeed instead.
  FetchResponse send(const std::string& method, const std::string& target, HeaderFields headers,
                     std::string body = "") {
    return service_->get(target, GetParam(), std::move(headers), method, std::move(body));
  }

  // The request carries no body of its own: the caller gives StreamClient a BodyFeed that supplies
  // it, piece by piece.
  FetchRequest streamed_request(const std::string& target) const {
    FetchRequest request;
    request.method = "POST";
    request.url = service_->url(target);
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-client"}};
    request.version = GetParam();
    return request;
  }
};

// One request and what the upstream must see of it. ResponsesRoutes shares this type but never
// compares the user agent, so its rows leave that last field empty.
struct RouteCase {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  std::string expected_target;
  std::string expected_authorization;
  std::string expected_user_agent;
};

using ByModel = PassthroughTest;

TEST_P(ByModel, RequestsGoWhereTheirBodysModelResolvesAndCrossAsSent) {
  // Snapshot compared again after the loop, so that no case may move the chat statistics.
  const std::string before = stats();
  const std::vector<RouteCase> cases = {
      {"named model at its keyed upstream", "POST", "/v1/embeddings?encoding=float",
       R"({"model":"keyed-model","input":"hello"})", "/keyed/embeddings?encoding=float", "Bearer sk-upstream",
       "keelgard-test/1"},
      {"model after other members, escaped", "POST", "/v1/completions",
       R"({"prompt":["a","b\"}"],"n":2,"stream":false,"mo\u0064el":"keyed-model"})", "/keyed/completions",
       "Bearer sk-upstream", "keelgard-test/1"},
      {"model no upstream serves", "POST", "/v1/embeddings", R"({"model":"text-embedding-3-small","input":"x"})",
       "/v1/embeddings", "Bearer sk-client", "client/1"},
      {"no model", "POST", "/v1/moderations", R"({"input":"is this fine?"})", "/v1/moderations", "Bearer sk-client",
       "client/1"},
      {"model only in a nested object", "POST", "/v1/images/generations",
       R"({"options":{"model":"keyed-model"},"prompt":"a cat"})", "/v1/images/generations", "Bearer sk-client",
       "client/1"},
      {"body that is not JSON", "POST", "/v1/audio/transcriptions", "model=keyed-model&file=abc",
       "/v1/audio/transcriptions", "Bearer sk-client", "client/1"},
      {"no body", "GET", "/v1/files?purpose=batch", "", "/v1/files?purpose=batch", "Bearer sk-client", "client/1"},
      {"below a route of keelgard's own", "GET", "/v1/models/gpt-4o", "", "/v1/models/gpt-4o", "Bearer sk-client",
       "client/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The number of requests recorded so far is the index the next one will get, so
    // wait_for_request(index) finds this case's request and not an earlier one.
    const std::size_t index = remote_.requests().size();
    Script answer = Script::json(201, R"({"object":"list","data":[]})");
    answer.headers.push_back({"x-upstream", "yes"});
    // Naming x-answer-hop in Connection makes that header hop-by-hop too. Both it and keep-alive
    // must stop at keelgard, while x-upstream, which nothing lists, must reach the client.
    answer.headers.push_back({"connection", "x-answer-hop"});
    answer.headers.push_back({"x-answer-hop", "1"});
    answer.headers.push_back({"keep-alive", "timeout=5"});
    remote_.respond_with(answer);
    HeaderFields headers = {{"Authorization", "Bearer sk-client"},
                      {"User-Agent", "client/1"},
                      {"Content-Type", "application/json"},
                      {"X-Custom", "kept as sent"},
                      {"Proxy-Authorization", "Basic c2VjcmV0"}};
    // HTTP/2 has no Connection header: what it lists is hop-by-hop on HTTP/1.1 only.
    if (GetParam() == HttpVersion::http1) {
      // Connection names X-Drop-Me, so keelgard has to drop the named header along with Connection
      // itself.
      headers.emplace_back("Connection", "x-drop-me");
      headers.emplace_back("X-Drop-Me", "1");
    }
    const auto response = send(c.method, c.target, headers, c.body);

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"object":"list","data":[]})");
    EXPECT_EQ(response.header("x-upstream"), "yes");
    EXPECT_FALSE(response.has_header("x-answer-hop"));
    EXPECT_FALSE(response.has_header("keep-alive"));
    EXPECT_EQ(response.header("access-control-allow-origin"), "*");

    const auto request = remote_.wait_for_request(index);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->target, c.expected_target);
    EXPECT_EQ(request->body, c.body);
    const auto sent = header_map(request->headers);
    EXPECT_EQ(sent.at("authorization"), c.expected_authorization);
    EXPECT_EQ(sent.at("user-agent"), c.expected_user_agent);
    EXPECT_EQ(sent.at("x-custom"), "kept as sent");
    EXPECT_EQ(sent.at("content-type"), "application/json");
    // Host has to name the upstream being called, not the address the client used for keelgard.
    EXPECT_EQ(sent.at("host"), "127.0.0.1:" + std::to_string(remote_.port()));
    for (const char* dropped : {"proxy-authorization", "x-drop-me", "connection", "expect"})
      EXPECT_FALSE(sent.contains(dropped)) << dropped;
    // Since header_map folds repeats, the sizes match only if every name is unique: six headers
    // with one name repeated would give a map of five.
    EXPECT_EQ(request->headers.size(), sent.size()) << "a header came twice";
  }
  EXPECT_EQ(stats(), before) << "pass-through requests are not chat requests";
  // Two rows post to /v1/embeddings, one to the keyed upstream and one to the catch-all. Both must
  // log the client's path, without the query of the first and without the /keyed target.
  EXPECT_EQ(log_.count("Pass-through POST /v1/embeddings -> 127.0.0.1:" + std::to_string(remote_.port()) + " : 201"),
            2U);
  // Counts cannot be negative, so a sum of zero means that neither the upstream's key nor the
  // client's was logged.
  EXPECT_EQ(log_.count("sk-upstream") + log_.count("sk-client"), 0U);
}

using ResponsesRoutes = PassthroughTest;

// On the routes chosen by model, the compact row's body would go to /keyed with the upstream's
// key. Here it must keep its /v1 path and the client's authorization.
TEST_P(ResponsesRoutes, GoToTheCatchAllWithTheClientsAuthorization) {
  const std::vector<RouteCase> cases = {
      {"retrieve", "GET", "/v1/responses/resp_1", "", "/v1/responses/resp_1", "Bearer sk-client", ""},
      {"delete", "DELETE", "/v1/responses/resp_1", "", "/v1/responses/resp_1", "Bearer sk-client", ""},
      {"input items", "GET", "/v1/responses/resp_1/input_items?limit=2&order=asc", "",
       "/v1/responses/resp_1/input_items?limit=2&order=asc", "Bearer sk-client", ""},
      {"cancel", "POST", "/v1/responses/resp_1/cancel", "", "/v1/responses/resp_1/cancel", "Bearer sk-client", ""},
      // A model its keyed upstream serves changes nothing here: stored responses live at the catch-all.
      {"compact", "POST", "/v1/responses/compact", R"({"model":"keyed-model","input":[]})", "/v1/responses/compact",
       "Bearer sk-client", ""},
  };
  // Set once before the loop: the same scripted answer serves every case.
  remote_.respond_with(Script::json(200, R"({"id":"resp_1","object":"response"})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t index = remote_.requests().size();
    const auto response = send(c.method, c.target, {{"Authorization", "Bearer sk-client"}}, c.body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"id":"resp_1","object":"response"})");
    const auto request = remote_.wait_for_request(index);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->target, c.expected_target);
    EXPECT_EQ(request->body, c.body);
    EXPECT_EQ(header_map(request->headers).at("authorization"), c.expected_authorization);
  }
}

using Streaming = PassthroughTest;

TEST_P(Streaming, AnUploadReachesTheUpstreamWhileTheClientStillSendsAndTheAnswerFlowsBack) {
  Script answer = Script::event_stream({"data: first\n\n", "data: second\n\n"});
  // A gated answer holds its chunks until release_chunks() lets them go, so the test decides when
  // each event leaves the upstream.
  answer.gated = true;
  remote_.respond_with(answer);
  auto feed = std::make_shared<BodyFeed>();
  StreamClient client(streamed_request("/v1/embeddings"), "", feed);

  // Far more than any buffer on the way (the server's whole-body limit is 2 MiB).
  const std::string head = R"({"model":"keyed-model","input":")";
  const std::string mebibyte(1024 * 1024, 'a');
  // The model is complete in the head, but the input string and the object stay open. That is 32 +
  // 1,048,576 = 1,048,608 bytes, enough to choose an upstream without the body having ended.
  std::string sent = head + mebibyte;
  feed->send(sent);
  // The client holds the rest back: only a body passed on as it arrives can be at the upstream now.
  EXPECT_TRUE(eventually([&] { return remote_.request_body_bytes_received() == sent.size(); },
                         "the first mebibyte at the upstream"))
      << remote_.request_body_bytes_received() << " of " << sent.size();
  // The bytes have arrived, yet no request is recorded, because the upstream lists a request only
  // once its body is whole.
  EXPECT_TRUE(remote_.requests().empty());
  // Seven more mebibytes and the closing two characters bring the body to 8,388,642 bytes, about
  // four times the server's whole-body limit, so it can pass only if it is never held to that
  // limit.
  for (int i = 0; i < 7; ++i) {
    feed->send(mebibyte);
    sent += mebibyte;
  }
  feed->send(R"("})");
  sent += R"("})";
  feed->finish();

  const auto request = remote_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->target, "/keyed/embeddings");
  EXPECT_EQ(request->body.size(), sent.size());
  // Comparing inside EXPECT_TRUE makes a failure print the short message rather than two strings
  // of eight mebibytes.
  EXPECT_TRUE(request->body == sent) << "the body arrived changed";

  remote_.release_chunks(1);
  // The second chunk is still gated here, so the client can have the first event only if keelgard
  // forwards it without waiting for the end of the answer.
  EXPECT_TRUE(client.wait_for_body("data: first\n\n"));
  EXPECT_EQ(remote_.chunks_sent(), 1U) << "the client has the first event while the upstream holds the second";
  remote_.release_chunks(1);
  const auto response = client.finish();
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  EXPECT_EQ(response.body, "data: first\n\ndata: second\n\n");
}

// The upstream refuses at the head, reading none of the body: the client,
// still uploading, gets that answer whole, and the service carries on.
TEST_P(Streaming, AnAnswerBeforeTheUpstreamTookTheBodyReachesTheClientWhole) {
  remote_.answer_at_head(true);
  remote_.respond_with(Script::json(401, R"({"error":{"message":"bad key"}})"));
  auto feed = std::make_shared<BodyFeed>();
  // All of the body is queued before the client starts, so the upload never waits on the test.
  feed->send(R"({"model":"keyed-model","input":")" + std::string(512 * 1024, 'a') + R"("})");
  feed->finish();
  StreamClient client(streamed_request("/v1/embeddings"), "", feed);
  const auto response = client.finish();
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, R"({"error":{"message":"bad key"}})");

  // Back to reading whole requests, so that an ordinary call can show the service still works
  // after the early answer.
  remote_.answer_at_head(false);
  remote_.respond_with(Script::json(200, "{}"));
  EXPECT_EQ(send("POST", "/v1/embeddings", {{"Content-Type", "application/json"}}, R"({"input":"x"})").status, 200);
}

constexpr std::uint64_t kSmallLimit = 64 * 1024;

class BodyLimit : public PassthroughTest {
 protected:
  // Builds the service here in place of the inherited SetUp, because the limit has to be in the
  // configuration before the service is constructed.
  void SetUp() override {
    auto config = configure();
    config.server.passthrough_body_limit_bytes = kSmallLimit;
    service_ = std::make_unique<RunningService>(config);
  }
};

// A JSON body of exactly `size` bytes whose model comes first, or last.
std::string json_body(std::size_t size, bool model_first) {
  const std::string model = R"("model":"keyed-model")";
  const std::string frame = model_first ? "{" + model + R"(,"input":")" : R"({"input":")";
  const std::string end = model_first ? R"("})" : R"(",)" + model + "}";
  return frame + std::string(size - frame.size() - end.size(), 'x') + end;
}

struct LimitCase {
  std::string name;
  std::string body;
  bool announced;       // sent with its length; else chunked (HTTP/2: no length), in pieces
  unsigned status;
  bool upstream_reached;  // the upstream saw a connection for it
};

// The limit is inclusive: 65,536 bytes pass and 65,537 are refused. Where the model stands decides
// whether the upstream is called before a counted body goes over. With the model first, the call
// is already under way; with it last, the limit is hit before any upstream is chosen.
TEST_P(BodyLimit, BodiesOverTheLimitAre413WhetherAnnouncedOrCounted) {
  remote_.respond_with(Script::json(200, R"({"ok":true})"));
  // The aborted call comes first, on the upstream's first connection: later
  // calls may reuse a pooled one.
  const std::vector<LimitCase> cases = {
      {"counted while streaming", json_body(4 * kSmallLimit, true), false, 413, true},
      {"announced, one byte over", json_body(kSmallLimit + 1, true), true, 413, false},
      {"counted while the model is looked for", json_body(kSmallLimit + 16 * 1024, false), false, 413, false},
      {"announced, at the limit", json_body(kSmallLimit, true), true, 200, true},
      {"counted, at the limit", json_body(kSmallLimit, true), false, 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count doubles as the index of the next connection accepted, which is how the close is
    // checked further down.
    const std::size_t connections = remote_.connections_accepted();
    const std::size_t requests = remote_.requests().size();
    FetchResponse response;
    if (c.announced) {
      response = send("POST", "/v1/embeddings", {{"Content-Type", "application/json"}}, c.body);
    } else {
      auto feed = std::make_shared<BodyFeed>();
      // Pieces of 8 KiB make the service add up the size as it goes: the 256 KiB body arrives in
      // 32 pieces. substr stops at the end, so a shorter last piece would be fine.
      for (std::size_t at = 0; at < c.body.size(); at += 8 * 1024) feed->send(c.body.substr(at, 8 * 1024));
      feed->finish();
      StreamClient client(streamed_request("/v1/embeddings"), "", feed);
      response = client.finish();
    }
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.error, "") << "the client did not end its transfer cleanly";
    if (c.status == 413) {
      // The refusal must name the setting that caused it.
      EXPECT_NE(response.body.find("passthrough_body_limit_bytes"), std::string::npos) << response.body;
      EXPECT_EQ(remote_.requests().size(), requests) << "no whole request may reach the upstream";
    } else {
      const auto request = remote_.wait_for_request(requests);
      ASSERT_TRUE(request.has_value());
      EXPECT_TRUE(request->body == c.body);
    }
    // A 200 case gets no connection check, since it may travel on a pooled connection and leave
    // the count unchanged.
    if (!c.upstream_reached) {
      EXPECT_EQ(remote_.connections_accepted(), connections) << "the upstream was called";
    } else if (c.status == 413) {
      // The call under way was aborted: its connection is closed, not kept half-sent.
      EXPECT_GT(remote_.connections_accepted(), connections);
      EXPECT_TRUE(remote_.wait_for_connection_closed(connections));
    }
  }
}

// A suite without an instantiation would run none of its tests, so each alias and BodyLimit needs
// one of these. protocol_name supplies the suffix that tells the two runs apart.
INSTANTIATE_TEST_SUITE_P(Protocols, ByModel,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge), protocol_name);
INSTANTIATE_TEST_SUITE_P(Protocols, ResponsesRoutes,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge), protocol_name);
INSTANTIATE_TEST_SUITE_P(Protocols, Streaming,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge), protocol_name);
INSTANTIATE_TEST_SUITE_P(Protocols, BodyLimit,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge), protocol_name);

// Not parameterised: each protocol has its own test, which writes raw bytes and then goes silent
// while keeping the connection open.
class StalledUpload : public ChatServiceTest {
 protected:
  void SetUp() override {
    auto config = configure();
    // One second, so that the cut comes well within a test's patience. As in BodyLimit, it has to
    // be set before the service is built.
    config.server.client_body_timeout_secs = 1;
    service_ = std::make_unique<RunningService>(config);
  }

  // The upstream call a stalled body began is given up: its connection closed.
  ::testing::AssertionResult upstream_released(std::size_t connection) {
    if (!eventually([&] { return remote_.connections_accepted() > connection; }, "the upstream call"))
      return ::testing::AssertionFailure() << "the upstream was never called";
    return remote_.wait_for_connection_closed(connection, kCloseBound);
  }
};

// The model is readable, so the upstream call begins, but the closing quote and brace are missing
// and the JSON never completes.
const std::string kBodyStart = R"({"model":"keyed-model","input":"the rest never comes)";

TEST_F(StalledUpload, Http1ClientStoppingMidBodyIsCutByTheBodyTimeout) {
  h2::RawConnection client(service_->port());
  // One complete chunk without the zero-length chunk that ends a chunked body, so the server must
  // keep waiting. The size line is in hexadecimal: the 52 bytes of kBodyStart are announced as 34.
  client.send(fmt::format("POST /v1/embeddings HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n",
                          kBodyStart.size(), kBodyStart));
  EXPECT_TRUE(upstream_released(0));
  EXPECT_TRUE(client.wait_until_closed(kCloseBound));
  // The upstream saw a connection but must never record the cut-off body as a whole request.
  EXPECT_TRUE(remote_.requests().empty());
}

TEST_F(StalledUpload, Http2ClientStoppingMidBodyIsCutByTheBodyTimeout) {
  h2::RawConnection client(service_->port());
  // Neither the headers nor the data frame ends the stream, so the server still expects more body
  // on stream 1.
  client.send(std::string(h2::kPreface) + h2::settings({}) +
              h2::headers(1, h2::request_fields("POST", "/v1/embeddings"), false) + h2::data(1, kBodyStart, false));
  EXPECT_TRUE(upstream_released(0));
  // On HTTP/2 the cut is a reset of the one stream, where the HTTP/1.1 test expects the whole
  // connection to close.
  const auto reset =
      client.wait_for([](const h2::Frame& f) { return f.type == h2::kRstStream && f.stream == 1; }, kCloseBound);
  // Must be an ASSERT: the next check dereferences the frame.
  ASSERT_TRUE(reset.has_value()) << "no RST_STREAM on stream 1";
  EXPECT_EQ(reset->error_code(), h2::kCancel);
  EXPECT_TRUE(remote_.requests().empty());
}

}  // namespace
}  // namespace keelgard::testing
