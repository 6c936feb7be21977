// Which headers cross keelgard on a pass-through, each way, and whose
// credential an upstream gets.

#include "server/forwarded_headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace keelgard::server {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Adds the fields in the order given and keeps repeated names as separate fields, which the cases
// with two Authorization or two set-cookie headers rely on.
http::Headers headers_of(const Pairs& pairs) {
  http::Headers headers;
  for (const auto& [name, value] : pairs) headers.add(name, value);
  return headers;
}

// Flattens headers into a plain list, so that one comparison covers names, values, order and
// repeats. The names come out in lower case, even where a test put them in with capitals.
Pairs pairs_of(const http::Headers& headers) {
  Pairs pairs;
  for (const auto& header : headers) pairs.emplace_back(header.name, header.value);
  return pairs;
}

// The catch-all brings neither a key nor a user agent of its own, so the client's may pass. The
// keyed upstream brings both, and they take the place of the client's.
const config::UpstreamSelection kCatchAll{"https://api.example/v1", std::nullopt, std::nullopt};
const config::UpstreamSelection kKeyed{"https://keyed.example/v1", "sk-upstream", "keelgard/1"};

TEST(UpstreamRequestHeaders, OnlyEndToEndHeadersCrossInTheClientsOrder) {
  const auto client = headers_of({
      {"Host", "127.0.0.1:8080"},
      {"Connection", "keep-alive, X-Hop"},
      {"Keep-Alive", "timeout=5"},
      {"X-Hop", "listed in Connection"},
      {"Accept", "application/json"},
      {"TE", "trailers"},
      {"Transfer-Encoding", "chunked"},
      {"Content-Length", "12"},
      {"Expect", "100-continue"},
      {"Upgrade", "h2c"},
      {"Trailer", "X-Checksum"},
      {"Proxy-Authorization", "Basic c2VjcmV0"},
      {"Proxy-Connection", "keep-alive"},
      {"Content-Type", "application/json"},
      {"OpenAI-Beta", "assistants=v2"},
      {"X-Custom", "b"},
  });
  // X-Hop is dropped only because Connection names it, while the similar X-Custom crosses. Host
  // and Content-Length belong to the client's own connection and message framing and stay behind
  // too. The four that are left keep the order in which the client sent them.
  EXPECT_EQ(pairs_of(upstream_request_headers(client, kCatchAll)),
            (Pairs{{"accept", "application/json"},
                   {"content-type", "application/json"},
                   {"openai-beta", "assistants=v2"},
                   {"x-custom", "b"}}));
}

TEST(UpstreamRequestHeaders, CredentialAndUserAgentFollowTheChatRules) {
  struct Case {
    std::string name;
    Pairs client;
    config::UpstreamSelection destination;
    Pairs expected;
  };
  // A replaced header keeps its place in the client's order: in the second case user-agent stays
  // first and authorization last, with only their values changed. Where the client sent neither,
  // both go at the end, authorization before user-agent. Of two Authorization headers only the
  // first crosses, and one with a byte outside ASCII is left out altogether.
  const std::vector<Case> cases = {
      {"client's key to the catch-all",
       {{"Authorization", "Bearer sk-client"}, {"User-Agent", "sdk/2"}},
       kCatchAll,
       {{"authorization", "Bearer sk-client"}, {"user-agent", "sdk/2"}}},
      {"upstream key and agent replace the client's in place",
       {{"User-Agent", "sdk/2"}, {"X-A", "1"}, {"Authorization", "Bearer sk-client"}},
       kKeyed,
       {{"user-agent", "keelgard/1"}, {"x-a", "1"}, {"authorization", "Bearer sk-upstream"}}},
      {"upstream key without a client's", {{"X-A", "1"}}, kKeyed,
       {{"x-a", "1"}, {"authorization", "Bearer sk-upstream"}, {"user-agent", "keelgard/1"}}},
      {"a repeated client key goes once",
       {{"Authorization", "Bearer one"}, {"Authorization", "Bearer two"}},
       kCatchAll,
       {{"authorization", "Bearer one"}}},
      {"a key that is not plain text is dropped", {{"Authorization", "Bearer \x80"}}, kCatchAll, {}},
      {"no key at all", {{"Accept", "*/*"}}, kCatchAll, {{"accept", "*/*"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairs_of(upstream_request_headers(headers_of(c.client), c.destination)), c.expected);
  }
}

TEST(ClientAnswerHeaders, HopByHopFramingAndTheUpstreamsOriginStayBehind) {
  const auto upstream = headers_of({
      {"content-type", "application/json"},
      {"content-length", "42"},
      {"transfer-encoding", "chunked"},
      {"connection", "close, x-upstream-hop"},
      {"x-upstream-hop", "1"},
      {"keep-alive", "timeout=5"},
      {"proxy-authenticate", "Basic"},
      {"access-control-allow-origin", "https://platform.example"},
      {"x-request-id", "req_1"},
      {"openai-processing-ms", "12"},
      {"x-ratelimit-remaining-requests", "99"},
      {"set-cookie", "a=1"},
      {"set-cookie", "b=2"},
  });
  // Both set-cookie fields must arrive, separately and in order, since cookies cannot be folded
  // into one header. x-upstream-hop goes because the upstream's connection header lists it, and
  // the upstream's access-control-allow-origin does not reach the client.
  EXPECT_EQ(pairs_of(client_answer_headers(upstream)),
            (Pairs{{"content-type", "application/json"},
                   {"x-request-id", "req_1"},
                   {"openai-processing-ms", "12"},
                   {"x-ratelimit-remaining-requests", "99"},
                   {"set-cookie", "a=1"},
                   {"set-cookie", "b=2"}}));
}

}  // namespace
}  // namespace keelgard::server
