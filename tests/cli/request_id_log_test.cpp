// JSON log lines written for a request name it by "request_id": every line of
// one request the same id (a streamed answer's last line, logged after its
// handler has ended, included), two requests two ids, lines of no request
// none; logging.include_request_id: false leaves the field out.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <thread>

#include "keelgard_process.hpp"
#include "support/curl_fetch.hpp"
#include "support/fake_upstream.hpp"

namespace keelgard::cli_testing {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpstream;
using testing::FetchRequest;
using testing::HttpVersion;
using testing::RecordedRequest;
using testing::Script;

struct Line {
  std::string message;
  std::string request_id;  // empty when the line has none
};

// The message and request id of each JSON line.
std::vector<Line> json_lines(const std::string& output) {
  static const std::regex line(R"re(\{"ts":"[^"]+","level":"\w+","target":"[\w:]+","message":"((?:[^"\\]|\\.)*)")re"
                               R"re((?:,"request_id":"([0-9a-f]{16})")?\})re");
  std::vector<Line> lines;
  std::istringstream text(output);
  for (std::string one; std::getline(text, one);) {
    std::smatch match;
    if (std::regex_match(one, match, line)) lines.push_back({match[1], match[2]});
    else ADD_FAILURE() << "not a JSON line: " << one;
  }
  return lines;
}

// The request ids of the lines whose message starts with `start`, in order.
std::vector<std::string> ids_of(const std::vector<Line>& lines, std::string_view start) {
  std::vector<std::string> ids;
  for (const auto& line : lines)
    if (line.message.starts_with(start)) ids.push_back(line.request_id);
  return ids;
}

class RequestIdLogTest : public ::testing::TestWithParam<HttpVersion> {
 protected:
  // Runs keelgard with JSON logs (`extra` added to its logging section), sends
  // a streamed and then a whole chat request, stops it and gives its log.
  std::vector<Line> log_of_two_requests(std::string_view extra) {
    upstream_.respond_with([](const RecordedRequest& request) {
      if (request.body.find("\"stream\":true") != std::string::npos)
        return Script::event_stream({"data: {\"choices\":[]}\n\n", "data: [DONE]\n\n"});
      return Script::json(200, R"({"choices":[]})");
    });
    const unsigned port = testing::closed_port();
    workspace_.write("keelgard.yaml", "server:\n  bind: \"127.0.0.1:" + std::to_string(port) + "\"\n  upstream_url: \"" +
                                          upstream_.url("/v1") + "\"\nllm:\n  endpoint: \"" +
                                          upstream_.url("/local/v1/chat/completions") +
                                          "\"\nlogging:\n  format: json\n" + std::string(extra));
    KeelgardProcess process(workspace_.options({}));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (int attempt = 0; attempt < 200 && testing::fetch({.url = base + "/health"}).status != 200; ++attempt)
      std::this_thread::sleep_for(50ms);

    for (const char* stream : {"true", "false"}) {
      FetchRequest request{.method = "POST",
                           .url = base + "/v1/chat/completions",
                           .headers = {{"Content-Type", "application/json"}},
                           .body = std::string(R"({"model":"remote-model","messages":[{"role":"user","content":"hi"}],)") +
                                   R"("stream":)" + stream + "}"};
      request.version = GetParam();
      EXPECT_EQ(testing::fetch(request).status, 200) << stream;
    }
    process.signal(SIGTERM);
    const auto result = process.finish(30s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return json_lines(result.out);
  }

  Workspace workspace_;
  FakeUpstream upstream_;
};

TEST_P(RequestIdLogTest, LinesOfOneRequestShareItsIdAndOtherLinesHaveNone) {
  const auto lines = log_of_two_requests("");
  const auto requests = ids_of(lines, "Chat completion request: ");
  const auto stream_ends = ids_of(lines, "Stream complete (");
  const auto whole_ends = ids_of(lines, "Non-stream complete (");
  ASSERT_EQ(requests.size(), 2U);
  ASSERT_EQ(stream_ends.size(), 1U);
  ASSERT_EQ(whole_ends.size(), 1U);
  EXPECT_NE(requests[0], "");
  EXPECT_NE(requests[1], "");
  EXPECT_NE(requests[0], requests[1]);
  EXPECT_EQ(stream_ends[0], requests[0]);
  EXPECT_EQ(whole_ends[0], requests[1]);
  EXPECT_EQ(ids_of(lines, "Starting KEELGARD"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(ids_of(lines, "Shutting down"), std::vector<std::string>{""});
}

TEST_P(RequestIdLogTest, IncludeRequestIdFalseLeavesItOut) {
  const auto lines = log_of_two_requests("  include_request_id: false\n");
  EXPECT_EQ(ids_of(lines, "Chat completion request: "), (std::vector<std::string>{"", ""}));
  for (const auto& line : lines) EXPECT_EQ(line.request_id, "") << line.message;
}

INSTANTIATE_TEST_SUITE_P(Protocols, RequestIdLogTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge));

}  // namespace
}  // namespace keelgard::cli_testing
