// Bodies that must be refused, with the status and the exact text of the answer.

#include <gtest/gtest.h>

#include <string>

#include "dialects/chat/request_reader.hpp"
#include "json/json_validation.hpp"

namespace keelgard::dialects::chat {

using json::mask_wide_integers;
namespace {

// Opens the 400 answers, given when the text is not acceptable JSON. The kData prefix below opens
// the 422 answers, given when the JSON is well formed but does not fit the request model.
constexpr const char* kSyntax = "Failed to parse the request body as JSON: ";
constexpr const char* kData = "Failed to deserialize the JSON body into the target type: ";
// Absent, null and numeric content, an unsupported part type and a part without its text or url
// all end in this one sentence. It follows the path of the content field and does not say which
// inner element failed.
constexpr const char* kUntaggedContent = "data did not match any variant of untagged enum MessageContent";
// Used in the same way for `tool_choice`, both for a number and for an object whose function has
// no name.
constexpr const char* kUntaggedToolChoice = "data did not match any variant of untagged enum ToolChoice";

struct Rejection {
  const char* name;
  std::string body;
  unsigned status;
  std::string text;  // the whole answer for 422; its fixed sentence for 400
};

class ChatRequestRejection : public testing::TestWithParam<Rejection> {};

// Each body goes through the reader alone, with no content type involved. The failed body is
// printed if the reader accepts it, because the case name by itself does not show what was sent.
TEST_P(ChatRequestRejection, AnswersWithStatusAndText) {
  const auto& c = GetParam();
  auto request = read_chat_completion_request(c.body);
  ASSERT_FALSE(request.has_value()) << c.body;
  EXPECT_EQ(request.error().status(), c.status);
  // The parser's wording is not fixed by these tests, so a 400 is checked for its opening sentence
  // and for having something after it. A 422 is compared in full, including path, quoted value and
  // expected type.
  if (c.status == 400) {
    EXPECT_TRUE(request.error().body().starts_with(c.text)) << request.error().body();
    EXPECT_GT(request.error().body().size(), c.text.size());  // the parser's reason follows
  } else {
    EXPECT_EQ(request.error().body(), c.text);
  }
}

// Wraps one message in an otherwise valid body. The message is the sole element of the list, so
// expected paths for its faults begin with `messages[0]`.
std::string with_message(const std::string& message) { return R"({"model":"m","messages":[)" + message + "]}"; }
// Appends one member to a body that is already complete, so the member is the only possible cause
// of a refusal. `field` must hold both key and value, as in `"seed":01`.
std::string with_field(const std::string& field) { return R"({"model":"m","messages":[],)" + field + "}"; }
std::string data(const std::string& detail) { return kData + detail; }

// Each body breaks JSON itself. C3 28 lacks a continuation byte and C0 AF is an overlong form of a
// slash. In the wide integer case the 24-digit number is legal and the comma in `[1,]` is the
// fault, so special handling of long integers must not let it through. The nesting case puts
// max_depth() balanced arrays inside the outer object, one level more than the arrays alone. The
// 100000 open brackets must end in an ordinary refusal, not exhaust the stack. Raw control bytes
// need plain literals, since a raw string would keep the escape as text.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ChatRequestRejection,
    testing::Values(
        Rejection{"empty", "", 400, kSyntax},
        Rejection{"truncated", R"({"model":"m")", 400, kSyntax},
        Rejection{"trailing_comma", R"({"model":"m","messages":[],})", 400, kSyntax},
        Rejection{"trailing_garbage", R"({"model":"m","messages":[]} x)", 400, kSyntax},
        Rejection{"leading_zero", with_field(R"("seed":01)"), 400, kSyntax},
        Rejection{"number_beyond_double", with_field(R"("seed":1e400)"), 400, kSyntax},
        Rejection{"invalid_utf8", with_field("\"x\":\"\xC3\x28\""), 400, kSyntax},
        Rejection{"overlong_utf8", with_field("\"x\":\"\xC0\xAF\""), 400, kSyntax},
        Rejection{"lone_high_surrogate", with_field(R"("x":"\ud800")"), 400, kSyntax},
        Rejection{"lone_low_surrogate", with_field(R"("x":"\udc00x")"), 400, kSyntax},
        Rejection{"raw_control_character", with_field("\"x\":\"a\x01\""), 400, kSyntax},
        Rejection{"raw_line_feed_in_string", with_message("{\"role\":\"user\",\"content\":\"a\nb\"}"), 400, kSyntax},
        Rejection{"bad_escape", with_field(R"("x":"\q")"), 400, kSyntax},
        Rejection{"wide_integer_does_not_hide_other_faults", with_field(R"("a":123456789012345678901234,"b":[1,])"), 400,
                  kSyntax},
        Rejection{"nesting_beyond_limit",
                  with_field("\"x\":" + std::string(JsonValidator::max_depth(), '[') +
                             std::string(JsonValidator::max_depth(), ']')),
                  400, kSyntax},
        Rejection{"unclosed_deep_nesting", std::string(100000, '['), 400, kSyntax}),
    [](const testing::TestParamInfo<Rejection>& info) { return std::string(info.param.name); });

// These bodies parse but do not fit the model, except the last, whose stray `x` after a long
// string must still give 400. A missing or duplicate field is reported at the enclosing object, as
// in `messages[0]: missing field`, while a bad value is reported at its own path. A wrong kind is
// an invalid type, such as 5.0 for max_tokens; a right kind out of range is an invalid value, such
// as 5000000000, above the u32 limit of 4294967295. 1e39 fits a double but not a float. The
// 24-digit max_tokens must be quoted with its original digits.
INSTANTIATE_TEST_SUITE_P(
    OutsideTheModel, ChatRequestRejection,
    testing::Values(
        Rejection{"body_not_an_object", "[]", 422, data("invalid type: sequence, expected struct ChatCompletionRequest")},
        Rejection{"missing_model", R"({"messages":[]})", 422, data("missing field `model`")},
        Rejection{"missing_messages", R"({"model":"m"})", 422, data("missing field `messages`")},
        Rejection{"duplicate_model", R"({"model":"m","model":"n","messages":[]})", 422, data("duplicate field `model`")},
        Rejection{"duplicate_role", with_message(R"({"role":"user","role":"user","content":""})"), 422,
                  data("messages[0]: duplicate field `role`")},
        Rejection{"model_not_text", R"({"model":5,"messages":[]})", 422,
                  data("model: invalid type: integer `5`, expected a string")},
        Rejection{"model_null", R"({"model":null,"messages":[]})", 422, data("model: invalid type: null, expected a string")},
        Rejection{"message_not_object", R"({"model":"m","messages":[true]})", 422,
                  data("messages[0]: invalid type: boolean `true`, expected struct ChatMessage")},
        Rejection{"role_developer", with_message(R"({"role":"developer","content":"x"})"), 422,
                  data("messages[0].role: unknown variant `developer`, expected one of `system`, `user`, `assistant`, "
                       "`tool`")},
        Rejection{"role_missing", with_message(R"({"content":"x"})"), 422, data("messages[0]: missing field `role`")},
        Rejection{"content_null_with_tool_calls",
                  with_message(R"({"role":"assistant","content":null,"tool_calls":[]})"), 422,
                  data(std::string("messages[0].content: ") + kUntaggedContent)},
        Rejection{"content_missing", with_message(R"({"role":"user"})"), 422,
                  data(std::string("messages[0].content: ") + kUntaggedContent)},
        Rejection{"content_number", with_message(R"({"role":"user","content":1})"), 422,
                  data(std::string("messages[0].content: ") + kUntaggedContent)},
        Rejection{"content_part_input_audio",
                  R"({"model":"m","messages":[{"role":"user","content":"ok"},{"role":"user","content":[{"type":"text","text":"a"},)"
                  R"({"type":"input_audio","input_audio":{}}]}]})",
                  422, data(std::string("messages[1].content: ") + kUntaggedContent)},
        Rejection{"content_part_without_text", with_message(R"({"role":"user","content":[{"type":"text"}]})"), 422,
                  data(std::string("messages[0].content: ") + kUntaggedContent)},
        Rejection{"content_part_image_without_url",
                  with_message(R"({"role":"user","content":[{"type":"image_url","image_url":{"detail":"x"}}]})"), 422,
                  data(std::string("messages[0].content: ") + kUntaggedContent)},
        Rejection{"temperature_text", with_field(R"("temperature":"hot")"), 422,
                  data(R"(temperature: invalid type: string "hot", expected f32)")},
        Rejection{"temperature_beyond_float", with_field(R"("temperature":1e39)"), 422,
                  data("temperature: invalid value: floating point `1e39`, expected f32")},
        Rejection{"max_tokens_negative", with_field(R"("max_tokens":-1)"), 422,
                  data("max_tokens: invalid value: integer `-1`, expected u32")},
        Rejection{"max_tokens_too_large", with_field(R"("max_tokens":5000000000)"), 422,
                  data("max_tokens: invalid value: integer `5000000000`, expected u32")},
        Rejection{"max_tokens_wider_than_64_bits", with_field(R"("max_tokens":123456789012345678901234)"), 422,
                  data("max_tokens: invalid value: integer `123456789012345678901234`, expected u32")},
        Rejection{"max_tokens_fraction", with_field(R"("max_tokens":5.0)"), 422,
                  data("max_tokens: invalid type: floating point `5.0`, expected u32")},
        Rejection{"stream_text", with_field(R"("stream":"yes")"), 422,
                  data(R"(stream: invalid type: string "yes", expected a boolean)")},
        Rejection{"stop_single_string", with_field(R"("stop":"END")"), 422,
                  data(R"(stop: invalid type: string "END", expected a sequence)")},
        Rejection{"stop_element_not_text", with_field(R"("stop":["a",{}])"), 422,
                  data("stop[1]: invalid type: map, expected a string")},
        Rejection{"stream_options_empty", with_field(R"("stream_options":{})"), 422,
                  data("stream_options: missing field `include_usage`")},
        Rejection{"stream_options_not_object", with_field(R"("stream_options":[])"), 422,
                  data("stream_options: invalid type: sequence, expected struct StreamOptions")},
        Rejection{"tool_choice_number", with_field(R"("tool_choice":1)"), 422,
                  data(std::string("tool_choice: ") + kUntaggedToolChoice)},
        Rejection{"tool_choice_object_without_name", with_field(R"("tool_choice":{"type":"function","function":{}})"),
                  422, data(std::string("tool_choice: ") + kUntaggedToolChoice)},
        Rejection{"tool_without_description",
                  with_field(R"("tools":[{"type":"function","function":{"name":"f","parameters":{}}}])"), 422,
                  data("tools[0].function: missing field `description`")},
        Rejection{"tool_without_parameters",
                  with_field(R"("tools":[{"type":"function","function":{"name":"f","description":"d"}}])"), 422,
                  data("tools[0].function: missing field `parameters`")},
        Rejection{"tool_not_object", with_field(R"("tools":["f"])"), 422,
                  data(R"(tools[0]: invalid type: string "f", expected struct Tool)")},
        Rejection{"tool_function_duplicate_name",
                  with_field(R"("tools":[{"type":"t","function":{"name":"f","name":"g","description":"d","parameters":{}}}])"),
                  422, data("tools[0].function: duplicate field `name`")},
        Rejection{"tool_call_without_id",
                  with_message(R"({"role":"assistant","content":"","tool_calls":[{"type":"function","function":{"name":"f","arguments":"{}"}}]})"),
                  422, data("messages[0].tool_calls[0]: missing field `id`")},
        Rejection{"tool_call_arguments_object",
                  with_message(R"({"role":"assistant","content":"","tool_calls":[{"id":"1","type":"function","function":{"name":"f","arguments":{}}}]})"),
                  422, data("messages[0].tool_calls[0].function.arguments: invalid type: map, expected a string")},
        Rejection{"tool_call_function_not_object",
                  with_message(R"({"role":"assistant","content":"","tool_calls":[{"id":"1","type":"function","function":7}]})"),
                  422, data("messages[0].tool_calls[0].function: invalid type: integer `7`, expected struct ToolCallFunction")},
        Rejection{"messages_not_a_list", R"({"model":")" + std::string(1000, 'x') + R"(","messages":1})", 422,
                  data("messages: invalid type: integer `1`, expected a sequence")},
        Rejection{"garbage_after_long_string", R"({"model":")" + std::string(1000, 'x') + R"("x,"messages":[]})", 400,
                  kSyntax}),
    [](const testing::TestParamInfo<Rejection>& info) { return std::string(info.param.name); });

// A refused value is quoted in the answer, so its length has to be bounded or a client could have
// a huge string echoed back. Of the 1000 letters sent, 63 remain, followed by three dots inside
// the quotes; the rest of the sentence is unchanged.
TEST(ChatRequestRejection, QuotedValuesAreCut) {
  auto request = read_chat_completion_request(R"({"model":"m","messages":[],"stream":")" + std::string(1000, 'y') + "\"}");
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().body(), data("stream: invalid type: string \"" + std::string(63, 'y') + "...\", expected a boolean"));
}

// The mask rewrites the text in place and returns whether it changed anything. A masked integer
// becomes `0` padded with spaces to its old width, so the text keeps its length and what follows
// keeps its offset.
TEST(WideIntegerMask, MasksOnlyIntegersOutsideStrings) {
  // `b` is 21 characters long with its sign and becomes `0` and 20 spaces. The digits in `a`
  // belong to a string, those in `c` to a fraction and those in `d` to an exponent, so they stay
  // as they are.
  std::string text = R"({"a":"12345678901234567890123","b":-12345678901234567890,"c":1.2345678901234567890123,"d":1e1234567890123456789012})";
  ASSERT_TRUE(mask_wide_integers(text));
  EXPECT_EQ(text, R"({"a":"12345678901234567890123","b":0                    ,"c":1.2345678901234567890123,"d":1e1234567890123456789012})");
  // The escaped quote after `x` does not end the string, but the quote after the escaped backslash
  // does. A scan that misread either would mask the digits inside the string or miss the 23-digit
  // integer behind it.
  std::string escaped = R"(["x\"12345678901234567890123\\",12345678901234567890123])";
  ASSERT_TRUE(mask_wide_integers(escaped));
  EXPECT_EQ(escaped, R"(["x\"12345678901234567890123\\",0                      ])");
  // Eighteen digits fit a 64-bit integer, so nothing is masked and the result is false.
  std::string narrow = "[123456789012345678]";
  EXPECT_FALSE(mask_wide_integers(narrow));
}

}  // namespace
}  // namespace keelgard::dialects::chat
