// Token usage of Responses answers, whole and streamed.

#include "dialects/responses/usage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::dialects::responses {
namespace {

using usage::TokenCounts;

TEST(ResponsesUsage, WholeAnswers) {
  // One reader serves all the cases, so nothing may carry over from one body to the next.
  UsageReader reader;
  struct Case {
    std::string body;
    std::optional<TokenCounts> counts;
  };
  // Cached tokens are taken out of the input: 120 with 100 cached gives 20 and 100. More cached
  // than input is capped, so 5 with 9 gives 0 and 5. A cached count of the wrong type leaves that
  // field unset, which differs from a reported 0. 3.0 and -1 are no valid counts and read as 0.
  // Valid JSON without usage gives zeros; only broken JSON gives no result.
  for (const Case& c : {
           Case{R"({"id":"r","output":[],"usage":{"input_tokens":120,"input_tokens_details":{"cached_tokens":100},)"
                R"("output_tokens":7,"total_tokens":127}})",
                TokenCounts{20, 7, 100}},
           Case{R"({"usage":{"input_tokens":5,"input_tokens_details":{"cached_tokens":0},"output_tokens":1}})",
                TokenCounts{5, 1, 0}},
           Case{R"({"usage":{"input_tokens":5,"input_tokens_details":{"cached_tokens":9},"output_tokens":1}})",
                TokenCounts{0, 1, 5}},
           Case{R"({"usage":{"input_tokens":5,"input_tokens_details":{"cached_tokens":"2"},"output_tokens":1}})",
                TokenCounts{5, 1}},
           Case{R"({"id":"r","usage":null})", TokenCounts{0, 0}},
           Case{R"({"usage":{"input_tokens":3.0,"output_tokens":-1}})", TokenCounts{0, 0}},
           Case{R"([1,2])", TokenCounts{0, 0}},
           Case{R"({"usage":)", std::nullopt},
       }) {
    EXPECT_EQ(reader.in_answer(c.body), c.counts) << c.body;
  }
}

// A null usage and a delta whose text is "usage" must not count. The second closing event repeats
// the same totals, and adding it would double them.
TEST(ResponsesUsage, StreamCountsTheClosingEventOnce) {
  const std::vector<std::string> lines = {
      "event: response.created",
      R"(data: {"type":"response.created","sequence_number":0,"response":{"id":"r","usage":null}})",
      "",
      R"(data: {"type":"response.output_text.delta","sequence_number":1,"delta":"usage"})",
      "event: response.completed",
      R"(data: {"type":"response.completed","sequence_number":2,"response":{"id":"r","usage":{"input_tokens":9,"output_tokens":4}}})",
      R"(data: {"type":"response.completed","sequence_number":3,"response":{"usage":{"input_tokens":9,"output_tokens":4}}})",
  };
  // Shared by all the lines, since it has to remember that the usage was already reported.
  StreamUsage usage;
  std::vector<TokenCounts> counted;
  for (const auto& line : lines) {
    if (auto counts = usage.in_line(line)) counted.push_back(*counts);
  }
  EXPECT_EQ(counted, (std::vector<TokenCounts>{{9, 4}}));
}

}  // namespace
}  // namespace keelgard::dialects::responses
