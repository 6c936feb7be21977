// Writing the client's request as one outgoing call sends it: the overrides
// replace the request's own values in the output, and the request itself is
// left as it came.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialects/chat/request_reader.hpp"
#include "dialects/chat/request_writer.hpp"

namespace keelgard::dialects::chat {
namespace {

const std::string kSystem = R"({"role":"system","content":"be brief"})";
const std::string kFirst = R"({"role":"user","content":"one","x-note":7})";
const std::string kAnswer = R"({"role":"assistant","content":"two"})";
const std::string kLast = R"({"role":"user","content":[{"type":"text","text":"three"}]})";
// Positions matter to the `kept` cases: kFirst is 0, kSystem 1, kAnswer 2 and kLast 3, so keeping
// {1, 3} writes kSystem and then kLast.
const std::string kMessages = kFirst + "," + kSystem + "," + kAnswer + "," + kLast;

struct Case {
  const char* name;
  std::string tail;  // after "messages", as the client sent it
  // Without a value, the model named in the request is written.
  std::optional<std::string> model;
  // No value keeps the whole list, whereas an empty vector writes `"messages":[]`; the two must
  // not be treated alike.
  std::optional<std::vector<std::size_t>> kept;
  bool stream_usage = false;
  std::string written;
};

class ChatRequestOverrides : public testing::TestWithParam<Case> {};

TEST_P(ChatRequestOverrides, WritesTheOverriddenRequestAndLeavesTheRequestAlone) {
  const auto& c = GetParam();
  // The tail has to close the object itself, since the text before it ends with the bracket of the
  // list; the shortest valid tail is `}`.
  const auto request = read_chat_completion_request(R"({"model":"gpt-4o","messages":[)" + kMessages + "]" + c.tail);
  ASSERT_TRUE(request.has_value()) << request.error().body();
  // Copied before writing, so that the last check notices a writer that changes the request it was
  // given.
  const ChatCompletionRequest before = *request;

  const routing::BodyOverrides overrides{.model = c.model, .kept = c.kept};
  EXPECT_EQ(to_json(*request, overrides, c.stream_usage ? StreamUsage::asked : StreamUsage::as_sent), c.written);
  EXPECT_EQ(*request, before);
}

// Asking for stream usage puts `stream_options` right after `stream` and ahead of `tools`. If the
// client sent its own `stream_options`, they win: `include_usage` stays false although usage was
// asked for. Fields that are not overridden, such as `seed` and `temperature`, must still appear
// in the output.
INSTANTIATE_TEST_SUITE_P(
    Calls, ChatRequestOverrides,
    testing::Values(
        Case{"none", R"(,"seed":1})", {}, {}, false,
             R"({"model":"gpt-4o","messages":[)" + kMessages + R"(],"seed":1})"},
        Case{"local_model_and_kept_messages_in_the_order_given", R"(,"temperature":0.5,"seed":1})", "local-7b",
             std::vector<std::size_t>{1, 3}, false,
             R"({"model":"local-7b","messages":[)" + kSystem + "," + kLast + R"(],"temperature":0.5,"seed":1})"},
        Case{"no_messages_kept", "}", {}, std::vector<std::size_t>{}, false, R"({"model":"gpt-4o","messages":[]})"},
        Case{"stream_usage_added_in_its_place", R"(,"stream":true,"tools":[]})", {}, {}, true,
             R"({"model":"gpt-4o","messages":[)" + kMessages +
                 R"(],"stream":true,"stream_options":{"include_usage":true},"tools":[]})"},
        Case{"stream_options_of_the_client_kept", R"(,"stream":true,"stream_options":{"include_usage":false}})",
             {}, {}, true,
             R"({"model":"gpt-4o","messages":[)" + kMessages +
                 R"(],"stream":true,"stream_options":{"include_usage":false}})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keelgard::dialects::chat
