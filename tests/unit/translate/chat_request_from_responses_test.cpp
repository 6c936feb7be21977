// Responses requests rewritten as chat-completions requests for a local
// server that speaks only chat: what each kind of item and tool becomes, and
// what refuses translation.

#include "translate/chat_request_from_responses.hpp"

#include <gtest/gtest.h>

namespace keelgard::translate {
namespace {

struct Case {
  const char* name;
  std::string request;
  std::string chat;  // expected body
};

class RequestTranslation : public ::testing::TestWithParam<Case> {};

TEST_P(RequestTranslation, WritesTheChatRequest) {
  const auto translated = chat_request_from_responses(GetParam().request, "local-7b");
  ASSERT_TRUE(translated.has_value()) << translated.error().reason;
  EXPECT_EQ(translated->body, GetParam().chat);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTranslation,
    ::testing::Values(
        Case{"text_input_with_instructions",
             R"({"model":"gpt-5","instructions":"Be brief.","input":"list the files","store":false})",
             R"({"model":"local-7b","messages":[{"role":"system","content":"Be brief."},)"
             R"({"role":"user","content":"list the files"}]})"},
        Case{"message_items_developer_as_system_text_parts_joined",
             R"({"model":"m","input":[{"type":"message","role":"developer","content":"rules"},)"
             R"({"role":"user","content":[{"type":"input_text","text":"a"},{"type":"input_text","text":"b"}]},)"
             R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"ok","annotations":[]}]}]})",
             R"({"model":"local-7b","messages":[{"role":"system","content":"rules"},)"
             R"({"role":"user","content":"a\nb"},{"role":"assistant","content":"ok"}]})"},
        Case{"image_keeps_the_parts",
             R"({"model":"m","input":[{"role":"user","content":[{"type":"input_text","text":"what is this"},)"
             R"({"type":"input_image","image_url":"data:image/png;base64,AA","detail":"low"}]}]})",
             R"({"model":"local-7b","messages":[{"role":"user","content":[{"type":"text","text":"what is this"},)"
             R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA","detail":"low"}}]}]})"},
        Case{"calls_join_the_assistant_turn_outputs_become_tool_messages_reasoning_left_out",
             R"({"model":"m","input":[{"role":"user","content":"run ls"},)"
             R"({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"xyz"},)"
             R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Running."}]},)"
             R"({"type":"function_call","call_id":"c1","name":"shell","arguments":"{\"cmd\":[\"ls\"]}"},)"
             R"({"type":"custom_tool_call","call_id":"c2","name":"apply_patch","input":"*** Begin"},)"
             R"({"type":"function_call_output","call_id":"c1","output":"a.txt"},)"
             R"({"type":"custom_tool_call_output","call_id":"c2","output":"done"}]})",
             R"({"model":"local-7b","messages":[{"role":"user","content":"run ls"},)"
             R"({"role":"assistant","content":"Running.","tool_calls":[)"
             R"({"id":"c1","type":"function","function":{"name":"shell","arguments":"{\"cmd\":[\"ls\"]}"}},)"
             R"({"id":"c2","type":"function","function":{"name":"apply_patch","arguments":"{\"input\":\"*** Begin\"}"}}]},)"
             R"({"role":"tool","content":"a.txt","tool_call_id":"c1"},)"
             R"({"role":"tool","content":"done","tool_call_id":"c2"}]})"},
        Case{"tools_settings_and_stream",
             R"({"model":"m","input":"hi","tools":[)"
             R"({"type":"function","name":"shell","description":"Runs","parameters":{"type":"object","properties":{}},"strict":false},)"
             R"({"type":"custom","name":"apply_patch","description":"Patches","format":{"type":"grammar"}},)"
             R"({"type":"web_search"}],"tool_choice":"auto","parallel_tool_calls":true,)"
             R"("max_output_tokens":256,"temperature":0.2,"top_p":1,"stream":true,"reasoning":{"effort":"high"}})",
             R"({"model":"local-7b","messages":[{"role":"user","content":"hi"}],"tools":[)"
             R"({"type":"function","function":{"name":"shell","description":"Runs","parameters":{"type":"object","properties":{}}}},)"
             R"({"type":"function","function":{"name":"apply_patch","description":"Patches","parameters":)"
             R"({"type":"object","properties":{"input":{"type":"string"}},"required":["input"]}}}],)"
             R"("tool_choice":"auto","parallel_tool_calls":true,"max_tokens":256,"temperature":0.2,"top_p":1,)"
             R"("stream":true,"stream_options":{"include_usage":true}})"},
        Case{"named_tool_choice",
             R"({"model":"m","input":"hi","tool_choice":{"type":"function","name":"shell"}})",
             R"({"model":"local-7b","messages":[{"role":"user","content":"hi"}],)"
             R"("tool_choice":{"type":"function","function":{"name":"shell"}}})"},
        Case{"namespace_tools_flattened_their_calls_and_choice_named_alike",
             R"({"model":"m","input":[{"role":"user","content":"find ada"},)"
             R"({"type":"function_call","call_id":"c1","namespace":"crm","name":"find","arguments":"{\"q\":\"ada\"}"},)"
             R"({"type":"function_call_output","call_id":"c1","output":"none"}],)"
             R"("tools":[{"type":"namespace","name":"crm","description":"Customer records.","tools":[)"
             R"({"type":"function","name":"find","description":"Finds people.","parameters":{"type":"object"}},)"
             R"({"type":"custom","name":"note"},{"type":"web_search"}]}],)"
             R"("tool_choice":{"type":"function","namespace":"crm","name":"find"}})",
             R"({"model":"local-7b","messages":[{"role":"user","content":"find ada"},)"
             R"({"role":"assistant","content":null,"tool_calls":[)"
             R"({"id":"c1","type":"function","function":{"name":"crm__find","arguments":"{\"q\":\"ada\"}"}}]},)"
             R"({"role":"tool","content":"none","tool_call_id":"c1"}],"tools":[)"
             R"({"type":"function","function":{"name":"crm__find","description":"Customer records.\n\nFinds people.",)"
             R"("parameters":{"type":"object"}}},)"
             R"({"type":"function","function":{"name":"crm__note","description":"Customer records.",)"
             R"("parameters":{"type":"object","properties":{"input":{"type":"string"}},"required":["input"]}}}],)"
             R"("tool_choice":{"type":"function","function":{"name":"crm__find"}}})"},
        Case{"tools_given_along_the_conversation_join_the_tool_list",
             R"({"model":"m","input":[{"type":"additional_tools","id":"at_1","role":"developer","tools":[)"
             R"({"type":"namespace","name":"clock","description":"Time.","tools":[{"type":"function","name":"sleep",)"
             R"("parameters":{"type":"object"}}]}]},{"type":"message","id":"msg_1","role":"user","content":"wait"}],)"
             R"("tools":[{"type":"function","name":"shell"}]})",
             R"({"model":"local-7b","messages":[{"role":"user","content":"wait"}],"tools":[)"
             R"({"type":"function","function":{"name":"shell"}},)"
             R"({"type":"function","function":{"name":"clock__sleep","description":"Time.","parameters":{"type":"object"}}}]})"},
        Case{"structured_output_formats",
             R"({"model":"m","input":"hi","text":{"format":{"type":"json_schema","name":"answer",)"
             R"("schema":{"type":"object"},"strict":true},"verbosity":"low"}})",
             R"({"model":"local-7b","messages":[{"role":"user","content":"hi"}],)"
             R"("response_format":{"type":"json_schema","json_schema":{"name":"answer","schema":{"type":"object"},)"
             R"("strict":true}}})"},
        Case{"json_object_format",
             R"({"model":"m","input":"hi","text":{"format":{"type":"json_object"}}})",
             R"({"model":"local-7b","messages":[{"role":"user","content":"hi"}],)"
             R"("response_format":{"type":"json_object"}})"},
        Case{"plain_text_format_needs_nothing",
             R"({"model":"m","input":"hi","text":{"format":{"type":"text"}}})",
             R"({"model":"local-7b","messages":[{"role":"user","content":"hi"}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestTranslation, ContentAChatMessageCannotCarryRefusesTranslation) {
  struct Refusal {
    std::string request;
    std::string reason;
  };
  for (const Refusal& c : {
           Refusal{R"({"model":"m","input":[{"role":"user","content":[{"type":"input_file","file_id":"f1"}]}]})",
                   "input.0: content part input_file"},
           Refusal{R"({"model":"m","input":[{"type":"item_reference","id":"msg_1"}]})", "input.0: item item_reference"},
           Refusal{R"({"model":"m","input":[{"role":"user","content":"a"},{"type":"web_search_call","id":"ws"}]})",
                   "input.1: item web_search_call"},
           Refusal{R"({"model":"m","input":[{"role":"user","content":[{"type":"input_audio","input_audio":{}}]}]})",
                   "input.0: content part input_audio"},
           Refusal{R"({"model":"m","previous_response_id":"resp_1","input":"more"})", "previous_response_id"},
           Refusal{R"({"model":"m","input":42})", "input: neither text nor a list of items"},
           Refusal{R"([1])", "body: not a JSON object"},
           Refusal{R"({"model":"m","input":"x","tools":[{"type":"function","name":"crm__find"},)"
                   R"({"type":"namespace","name":"crm","tools":[{"type":"function","name":"find"}]}]})",
                   "tools.1.tools.0: a second tool named crm__find"},
       }) {
    const auto translated = chat_request_from_responses(c.request, "local-7b");
    ASSERT_FALSE(translated.has_value()) << c.request;
    EXPECT_TRUE(translated.error().reason.starts_with(c.reason)) << translated.error().reason;
  }
}

TEST(RequestTranslation, NamesTheToolsItDeclares) {
  const auto translated = chat_request_from_responses(
      R"({"model":"m","input":"x","tools":[{"type":"custom","name":"apply_patch"},{"type":"function","name":"f"}]})",
      "local");
  ASSERT_TRUE(translated.has_value());
  EXPECT_EQ(translated->tools, (std::vector<ChatTool>{{"apply_patch", "apply_patch", std::nullopt, true},
                                                      {"f", "f", std::nullopt, false}}));

  const auto namespaced = chat_request_from_responses(
      R"({"model":"m","input":"x","tools":[{"type":"namespace","name":"crm","tools":[)"
      R"({"type":"function","name":"find"},{"type":"custom","name":"note"}]}]})",
      "local");
  ASSERT_TRUE(namespaced.has_value());
  EXPECT_EQ(namespaced->tools, (std::vector<ChatTool>{{"crm__find", "find", "crm", false},
                                                      {"crm__note", "note", "crm", true}}));
}

}  // namespace
}  // namespace keelgard::translate
