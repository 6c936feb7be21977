#include "guard/event_restorer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::guard {
namespace {

class EventRestorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    redaction_.add("aws_access_key", "AKIAEXAMPLEVALUE0001");
    redaction_.add("aws_secret_key", "s3cr3t/Value+Of+Forty+Characters0000000");
  }

  std::string streamed(const std::vector<std::string>& pieces) {
    EventRestorer restorer(redaction_);
    std::string out;
    for (const auto& piece : pieces) restorer.feed(piece, out);
    restorer.finish(out);
    return out;
  }

  Redaction redaction_;
};

std::string chat_event(const std::string& content) {
  return R"(data: {"choices":[{"index":0,"delta":{"content":")" + content + R"("}}]})" + "\n\n";
}

TEST_F(EventRestorerTest, APlaceholderSplitOverEventsComesBackInTheLaterOne) {
  struct Case {
    std::vector<std::string> contents;  // one event each
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"key KEELGARD_SEC", "RET_aws_access_key_1 ok"}, {"key ", "AKIAEXAMPLEVALUE0001 ok"}},
      {{"K", "EELGARD_SECRET_aws_access_key_1"}, {"", "AKIAEXAMPLEVALUE0001"}},
      {{"a KEEL", "GARD_SECRET_aws_", "access_key_1."}, {"a ", "", "AKIAEXAMPLEVALUE0001."}},
      {{"Keep it", " simple"}, {"Keep it", " simple"}},
      {{"KEELGARD", " is the name"}, {"KEELGARD", " is the name"}},
      {{"KEELGARD_SECRET_aws_secret_key_1", "!"}, {"s3cr3t/Value+Of+Forty+Characters0000000", "!"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> events;
    std::string expected;
    for (const auto& content : c.contents) events.push_back(chat_event(content));
    for (const auto& content : c.expected) expected += chat_event(content);
    EXPECT_EQ(streamed(events), expected) << c.contents.front();
    // The same events cut into single bytes.
    std::vector<std::string> bytes;
    for (const auto& event : events)
      for (const char ch : event) bytes.emplace_back(1, ch);
    EXPECT_EQ(streamed(bytes), expected) << c.contents.front();
  }
}

TEST_F(EventRestorerTest, EscapedToolArgumentsSplitOverEventsAndOtherKeysBetween) {
  const std::string first =
      R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"key\":\"KEELGARD_SECRET_aws_acc"}})"
      "\n\n";
  const std::string second =
      R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"ess_key_1\"}"}})"
      "\n\n";
  EXPECT_EQ(streamed({first, second}),
            R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"key\":\""}})"
            "\n\n"
            R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"AKIAEXAMPLEVALUE0001\"}"}})"
            "\n\n");
  // An event of another kind in between: the first is handed on as it came.
  const std::string ping = "event: ping\r\ndata: {\"type\":\"ping\"}\r\n\r\n";
  EXPECT_EQ(streamed({first, ping, second}), first + ping + second);
}

TEST_F(EventRestorerTest, AnEventPastTheBoundIsRestoredAsItPasses) {
  const std::string big(EventRestorer::kMaxEvent + 10, 'x');
  const std::string event = "data: {\"content\":\"" + big + " KEELGARD_SECRET_aws_access_key_1\"}\n\n";
  const std::string expected = "data: {\"content\":\"" + big + " AKIAEXAMPLEVALUE0001\"}\n\n" + chat_event("after");
  EXPECT_EQ(streamed({event.substr(0, 1000), event.substr(1000), chat_event("after")}), expected);
  EXPECT_EQ(streamed({event + chat_event("after")}), expected);
  // A stream that ends without its blank line still gets everything.
  EXPECT_EQ(streamed({"data: {\"content\":\"KEELGARD_SECRET_aws_access_key_1"}), "data: {\"content\":\"AKIAEXAMPLEVALUE0001");
}

}  // namespace
}  // namespace keelgard::guard
