/*
 * Checks that a request is written back byte for byte except where an override replaces the model
 * or the list of messages. A body is first read, then write_request gets the same body, the result
 * of the read and the overrides. The table compares the whole output, so a changed space, number
 * or escape elsewhere fails too. The two tests after it cover a model that stands before the
 * messages and a written body that is read again.
 */
#include "dialects/messages/request_writer.hpp"

#include <gtest/gtest.h>

#include "dialects/messages/request_reader.hpp"

namespace keelgard::dialects::messages {
namespace {

// Everything a client may send that we never look at, written the way only a
// byte-faithful writer keeps: unknown keys in odd places, numbers no float
// survives, escapes, white space, key order.
constexpr std::string_view kClientBody =
    "{ \"max_tokens\" : 1024,\n"
    "  \"metadata\": {\"user_id\": \"u\\u00e9\\ud83d\\ude00\", \"n\": null},\n"
    "  \"temperature\": 0.1000000000000000055511151231257827,\n"
    "  \"seed\": 123456789012345678901234567890,\n"
    "  \"top_k\": -0.0e+00,\n"
    "  \"messages\": [ {\"role\":\"user\",\"content\":\"first \\\"q\\\"\", \"x-extra\": [1, 2E3]},\n"
    "                {\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"a\",\"citations\":[]}]},\n"
    "                {\"role\":\"user\",\"content\":\"second\\n\\/ \\u2028\"} ],\n"
    "  \"system\": [{\"type\":\"text\",\"text\":\"sys\",\"cache_control\":{\"type\":\"ephemeral\"}}],\n"
    "  \"model\" : \"claude-sonnet-\\u0034\",\n"
    "  \"stream\": true, \"tools\": [{\"name\":\"bash\",\"input_schema\":{\"type\":\"object\"}}] }";

struct WriteCase {
  const char* name;
  // std::nullopt leaves the client's model as sent, escapes included.
  std::optional<std::string> model;
  // Here std::nullopt and an empty list differ: the first leaves the messages as sent, the second
  // writes "messages" as [].
  std::optional<std::vector<std::size_t>> kept;
  std::string expected;
};

// Replaces the first match only. A missing match is reported as a failure and the text comes back
// unchanged, as replace() would throw on that position.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string with(std::string_view from, std::string_view to) { return replaced(std::string(kClientBody), from, to); }

// These raw strings must hold the same bytes as the messages in kClientBody, down to the blanks
// inside them, or the expected bodies cannot be built from it.
const std::string kFirst = R"({"role":"user","content":"first \"q\"", "x-extra": [1, 2E3]})";
const std::string kReply = R"({"role":"assistant","content":[{"type":"text","text":"a","citations":[]}]})";
const std::string kSecond = R"({"role":"user","content":"second\n\/ \u2028"})";
// Repeats the client's own spacing between the messages. It has to stand after the three strings
// it joins, because globals of one file are initialized in the order of their definitions.
const std::string kMessagesAsSent =
    "[ " + kFirst + ",\n                " + kReply + ",\n                " + kSecond + " ]";

class WritesRequest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WritesRequest, ChangingOnlyWhatTheOverridesSay) {
  const auto read = read_messages_request(kClientBody);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // Filled by position: the model first, then the kept messages.
  const routing::BodyOverrides overrides{GetParam().model, GetParam().kept};
  EXPECT_EQ(write_request(kClientBody, *read, overrides), GetParam().expected);
}

// Once a kept list is given, the messages are joined with bare commas even if it names all of
// them, so {0, 1, 2} loses the client's spacing between them but not inside them. In {7, 2} there
// is no message 7, and only the one at 2 is written. A new model is escaped as JSON: a"b\c is
// written as "a\"b\\c".
INSTANTIATE_TEST_SUITE_P(
    Cases, WritesRequest,
    ::testing::Values(
        WriteCase{"no_overrides_is_the_client_body", std::nullopt, std::nullopt, std::string(kClientBody)},
        WriteCase{"model_replaced_in_place", "qwen-local", std::nullopt,
                  with(R"("claude-sonnet-\u0034")", R"("qwen-local")")},
        WriteCase{"model_written_escaped", "a\"b\\c", std::nullopt, with(R"("claude-sonnet-\u0034")", R"("a\"b\\c")")},
        WriteCase{"kept_messages_in_order", std::nullopt, std::vector<std::size_t>{2},
                  with(kMessagesAsSent, "[" + kSecond + "]")},
        WriteCase{"kept_messages_joined", std::nullopt, std::vector<std::size_t>{0, 1, 2},
                  with(kMessagesAsSent, "[" + kFirst + "," + kReply + "," + kSecond + "]")},
        WriteCase{"model_after_messages_both_replaced", "local", std::vector<std::size_t>{1, 2},
                  replaced(with(kMessagesAsSent, "[" + kReply + "," + kSecond + "]"), R"("claude-sonnet-\u0034")",
                           R"("local")")},
        WriteCase{"kept_none", std::nullopt, std::vector<std::size_t>{}, with(kMessagesAsSent, "[]")},
        WriteCase{"positions_outside_are_passed_over", std::nullopt, std::vector<std::size_t>{7, 2},
                  with(kMessagesAsSent, "[" + kSecond + "]")}),
    [](const auto& info) { return std::string(info.param.name); });

// The reverse of kClientBody's key order. The new model is 3 bytes shorter than claude-x and
// stands before the list, so places found in the client's body no longer match those in the
// output.
TEST(WritesRequest, ModelBeforeMessagesReplacedToo) {
  const std::string body = R"({"model":"claude-x","messages":[{"role":"user","content":"a"},{"role":"user","content":"b"}],"z":1})";
  const auto read = read_messages_request(body);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(write_request(body, *read, routing::BodyOverrides{"local", std::vector<std::size_t>{1}}),
            R"({"model":"local","messages":[{"role":"user","content":"b"}],"z":1})");
}

TEST(WritesRequest, WrittenBodyReadsBackWithTheOverrides) {
  const auto read = read_messages_request(kClientBody);
  ASSERT_TRUE(read.has_value());
  const std::string written = write_request(kClientBody, *read, routing::BodyOverrides{"local", std::vector<std::size_t>{2}});
  const auto again = read_messages_request(written);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->view.model, "local");
  // The one message left is the client's third, with its role, size and tool flag unchanged.
  EXPECT_EQ(again->view.conversation, std::vector<intent::SizedMessage>{read->view.conversation[2]});
  EXPECT_EQ(again->view.pinned_size, read->view.pinned_size);
  EXPECT_TRUE(again->view.stream);
}

}  // namespace
}  // namespace keelgard::dialects::messages
