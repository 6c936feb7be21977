// Bodies that must be accepted, and the exact JSON the service forwards for them.

#include <gtest/gtest.h>

#include <string>

#include "dialects/chat/request_reader.hpp"
#include "dialects/chat/request_writer.hpp"

namespace keelgard::dialects::chat {
namespace {

// A pair of texts rather than a parsed comparison, because the point is the exact output: key
// order, number form, escapes and white space all count.
struct RoundTrip {
  const char* name;
  std::string body;
  // Unknown keys at the top level and directly in a message are written after the modelled ones.
  // Unknown keys deeper down, in content parts, image_url, tool calls, tool functions and
  // tool_choice, are dropped. The `parameters` of a tool are the exception and pass through
  // untouched.
  std::string forwarded;
};

class ChatRequestRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Calls the writer without overrides or kept sources, so the output comes from the model alone. A
// difference can stem from the reader losing something or from the writer formatting it
// differently.
TEST_P(ChatRequestRoundTrip, ForwardsExactly) {
  const auto& c = GetParam();
  auto request = read_chat_completion_request(c.body);
  // Stops here on a refusal, since the request is dereferenced next.
  ASSERT_TRUE(request.has_value()) << request.error().body();
  EXPECT_EQ(to_json(*request), c.forwarded);
}

// Already in the writer's form, with role before content and no blanks, so expected outputs can
// reuse it even where the input had other spacing, key order or null members.
const std::string kMsg = R"({"role":"user","content":"hi"})";

INSTANTIATE_TEST_SUITE_P(
    Bodies, ChatRequestRoundTrip,
    testing::Values(
        RoundTrip{"minimal", R"({"model":"m","messages":[]})", R"({"model":"m","messages":[]})"},
        RoundTrip{"field_order_fixed_and_whitespace_dropped",
                  R"({ "stop": ["x"], "stream": true, "max_tokens": 0, "top_p": 0.9, "temperature": 0.7,
                      "messages": [ {"content": "hi", "role": "user"} ], "model": "m" })",
                  R"({"model":"m","messages":[)" + kMsg +
                      R"(],"temperature":0.7,"top_p":0.9,"max_tokens":0,"stream":true,"stop":["x"]})"},
        RoundTrip{"nulls_mean_absent",
                  R"({"model":"m","messages":[{"role":"user","content":"hi","name":null,"tool_calls":null}],)"
                  R"("temperature":null,"tools":null,"tool_choice":null,"stop":null,"stream_options":null})",
                  R"({"model":"m","messages":[)" + kMsg + "]}"},
        RoundTrip{"float_forms", R"({"model":"m","messages":[],"temperature":0.123456789,"top_p":1})",
                  R"({"model":"m","messages":[],"temperature":0.12345679,"top_p":1.0})"},
        RoundTrip{"float_point_one", R"({"model":"m","messages":[],"temperature":0.1,"top_p":1e-1})",
                  R"({"model":"m","messages":[],"temperature":0.1,"top_p":0.1})"},
        RoundTrip{"max_tokens_upper_bound", R"({"model":"m","messages":[],"max_tokens":4294967295})",
                  R"({"model":"m","messages":[],"max_tokens":4294967295})"},
        RoundTrip{"unknown_top_level_keys_keep_bytes_and_order",
                  R"({"seed":18446744073709551617,"model":"m","user":{"a":[1,null]},"n":123456789012345678901234567890,)"
                  R"("messages":[],"x":null,"esc":"\u00e9\n"})",
                  R"({"model":"m","messages":[],"seed":18446744073709551617,"user":{"a":[1,null]},)"
                  R"("n":123456789012345678901234567890,"x":null,"esc":"\u00e9\n"})"},
        RoundTrip{"unknown_key_given_twice_keeps_last_value",
                  R"({"model":"m","messages":[],"seed":1,"user":"u","seed":2})",
                  R"({"model":"m","messages":[],"seed":2,"user":"u"})"},
        RoundTrip{"unknown_message_key_kept_nested_ones_dropped",
                  R"({"model":"m","messages":[{"cache_control":{"type":"ephemeral"},"role":"user","content":[)"
                  R"({"type":"text","text":"a","cache_control":{}},{"image_url":{"url":"u","detail":"low","x":1},"type":"image_url"}]}]})",
                  R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"a"},)"
                  R"({"type":"image_url","image_url":{"url":"u","detail":"low"}}],"cache_control":{"type":"ephemeral"}}]})"},
        RoundTrip{"empty_content_list", R"({"model":"m","messages":[{"role":"assistant","content":[]}]})",
                  R"({"model":"m","messages":[{"role":"assistant","content":[]}]})"},
        RoundTrip{"tool_messages",
                  R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",)"
                  R"("function":{"name":"f","arguments":"{\"a\":1}","x":2},"extra":3}]},)"
                  R"({"role":"tool","content":"r","tool_call_id":"c1","name":"f"}]})",
                  R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",)"
                  R"("function":{"name":"f","arguments":"{\"a\":1}"}}]},)"
                  R"({"role":"tool","content":"r","name":"f","tool_call_id":"c1"}]})"},
        RoundTrip{"tools_keep_parameters_verbatim",
                  R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"strict":true,"name":"f",)"
                  R"("description":"d","parameters":{"type":"object","big":1e308,"n":99999999999999999999999}}}]})",
                  R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"name":"f","description":"d",)"
                  R"("parameters":{"type":"object","big":1e308,"n":99999999999999999999999}}}]})"},
        RoundTrip{"null_parameters_are_a_value",
                  R"({"model":"m","messages":[],"tools":[{"type":"t","function":{"name":"f","description":"d","parameters":null}}]})",
                  R"({"model":"m","messages":[],"tools":[{"type":"t","function":{"name":"f","description":"d","parameters":null}}]})"},
        RoundTrip{"tool_choice_mode", R"({"model":"m","messages":[],"tool_choice":"auto"})",
                  R"({"model":"m","messages":[],"tool_choice":"auto"})"},
        RoundTrip{"tool_choice_object",
                  R"({"model":"m","messages":[],"tool_choice":{"function":{"name":"f","q":1},"type":"function","z":0}})",
                  R"({"model":"m","messages":[],"tool_choice":{"type":"function","function":{"name":"f"}}})"},
        RoundTrip{"stream_options", R"({"model":"m","messages":[],"stream":true,"stream_options":{"include_usage":true}})",
                  R"({"model":"m","messages":[],"stream":true,"stream_options":{"include_usage":true}})"},
        RoundTrip{"escaped_keys_name_modelled_fields", R"({"mo\u0064el":"m","messages":[],"\u00e9":1})",
                  R"({"model":"m","messages":[],"é":1})"},
        RoundTrip{"strings_are_decoded_and_reescaped",
                  R"({"model":"\ud83d\ude00 \/\"\\\t\u0001","messages":[]})",
                  "{\"model\":\"\xF0\x9F\x98\x80 /\\\"\\\\\\t\\u0001\",\"messages\":[]}"},
        RoundTrip{"negative_zero_max_tokens", R"({"model":"m","messages":[],"max_tokens":-0})",
                  R"({"model":"m","messages":[],"max_tokens":0})"},
        RoundTrip{"part_tag_after_its_text",
                  R"({"model":"m","messages":[{"role":"user","content":[{"text":"t","type":"text","image_url":5}]}]})",
                  R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"t"}]}]})"}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// One reader serves several bodies in turn, so nothing left over from one read may reach the next.
// A failed read is placed between two good ones because it stops midway and is the likeliest to
// leave partial state behind.
TEST(ChatRequestReader, ReusedReaderGivesSameResults) {
  ChatRequestReader reader;
  const std::string body = R"({"model":"m","messages":[{"role":"system","content":"s"}],"seed":1})";
  auto first = reader.read(body);
  // Cut off after the opening brace, so the reader fails with an object still open.
  auto bad = reader.read("{");
  auto second = reader.read(body);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(bad.has_value());
  // Compared only after two further reads: a first result that depended on storage the reader
  // reuses would have changed by now.
  EXPECT_EQ(*first, *second);
  // Guards against two results that are equal but both wrong, for instance both without messages.
  EXPECT_EQ(first->messages.at(0).role, MessageRole::System);
}

}  // namespace
}  // namespace keelgard::dialects::chat
