// Responses bodies → routing view and the cut to the local budget: what each
// item kind weighs, which text the classifier reads, what always stays, and
// that a cut never separates a call from its output.

#include "dialects/responses/request_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::dialects::responses {
namespace {

using types::MessageRole;

// One body and what the reader should get from it. The expected conversation has one entry per
// input item, in order, because a later cut names items by their index.
struct ViewCase {
  const char* name;
  std::string body;
  // Text parts of one message are joined with a newline, as in "<env>\nrun ls".
  std::optional<std::string> last_user_text;
  // Size of the instructions, which are no input item and so are counted apart: "You are Codex."
  // gives 14.
  std::size_t pinned_size;
  std::vector<intent::SizedMessage> conversation;
  // This and the next field have defaults, so that cases about other things can leave them out.
  bool stream = false;
  // The field that ties the request to state or work held remotely. For an input item it is the
  // path with the item's type, such as "input.0 (item_reference)".
  std::optional<std::string> remote_state;
};

class ResponsesView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ResponsesView, ReadsWhatRoutingNeeds) {
  const ViewCase& c = GetParam();
  const auto read = read_responses_request(c.body);
  // Must be fatal, since the checks below dereference the result.
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->view.model, "gpt-5-codex");
  EXPECT_EQ(read->view.stream, c.stream);
  EXPECT_EQ(read->view.last_user_text, c.last_user_text);
  EXPECT_EQ(read->view.pinned_size, c.pinned_size);
  EXPECT_EQ(read->view.conversation, c.conversation);
  EXPECT_EQ(read->remote_state, c.remote_state);
  // The model is also kept as a range of the client's body, quotes included, so that it can be
  // replaced in place.
  EXPECT_EQ(read->model_value.of(c.body), R"("gpt-5-codex")");
}

// Sizes count decoded text: "<env>" and "run ls" make 5 + 1 + 6 = 12 with the newline, and the
// arguments {"cmd":"ls"} make 12 without their backslashes. A call weighs its arguments or input
// but not its name, reasoning weighs 0 even with encrypted content, and the empty tools list
// weighs 2, its brackets. Developer messages and added tools become System entries, call outputs
// Tool entries. A null or false state field does not make a request remote, so "background":false
// with "conversation":null leaves remote_state empty.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ResponsesView,
    ::testing::Values(
        ViewCase{"text_input",
                 R"({"model":"gpt-5-codex","input":"list the files","stream":true})",
                 "list the files",
                 0,
                 {{MessageRole::User, 14}},
                 true},
        ViewCase{"codex_turn",
                 R"({"model":"gpt-5-codex","instructions":"You are Codex.","store":false,"input":[)"
                 R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"sandbox"}]},)"
                 R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<env>"},{"type":"input_text","text":"run ls"}]},)"
                 R"({"type":"reasoning","id":"rs","summary":[],"encrypted_content":"abc"},)"
                 R"({"type":"function_call","call_id":"c1","name":"shell","arguments":"{\"cmd\":\"ls\"}"},)"
                 R"({"type":"function_call_output","call_id":"c1","output":"a.txt\nb.txt"},)"
                 R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Two files."}]}]})",
                 "<env>\nrun ls",
                 14,
                 {{MessageRole::System, 7},
                  {MessageRole::User, 12},
                  {MessageRole::Assistant, 0},
                  {MessageRole::Assistant, 12},
                  {MessageRole::Tool, 11},
                  {MessageRole::Assistant, 10}}},
        ViewCase{"last_user_message_wins_and_type_may_be_left_out",
                 R"({"model":"gpt-5-codex","input":[{"role":"user","content":"first"},)"
                 R"({"role":"assistant","content":"ok"},{"role":"user","content":"second"},)"
                 R"({"type":"custom_tool_call","call_id":"c2","name":"apply_patch","input":"*** Begin"},)"
                 R"({"type":"custom_tool_call_output","call_id":"c2","output":[{"type":"input_text","text":"done"}]}]})",
                 "second",
                 0,
                 {{MessageRole::User, 5},
                  {MessageRole::Assistant, 2},
                  {MessageRole::User, 6},
                  {MessageRole::Assistant, 9},
                  {MessageRole::Tool, 4}}},
        ViewCase{"stored_state_goes_remote",
                 R"({"model":"gpt-5-codex","previous_response_id":"resp_1","input":"more"})",
                 "more",
                 0,
                 {{MessageRole::User, 4}},
                 false,
                 "previous_response_id"},
        ViewCase{"background_goes_remote",
                 R"({"model":"gpt-5-codex","background":true,"input":"more"})",
                 "more",
                 0,
                 {{MessageRole::User, 4}},
                 false,
                 "background"},
        ViewCase{"background_false_stays",
                 R"({"model":"gpt-5-codex","background":false,"conversation":null,"input":"more"})",
                 "more",
                 0,
                 {{MessageRole::User, 4}}},
        ViewCase{"additional_tools_are_kept_like_instructions",
                 R"({"model":"gpt-5-codex","input":[{"type":"additional_tools","role":"developer","tools":[]},)"
                 R"({"role":"user","content":"hi"}]})",
                 "hi",
                 0,
                 {{MessageRole::System, 2}, {MessageRole::User, 2}}},
        ViewCase{"item_reference_goes_remote",
                 R"({"model":"gpt-5-codex","previous_response_id":null,"input":[{"type":"item_reference","id":"msg_1"},)"
                 R"({"role":"user","content":"hi"}]})",
                 "hi",
                 0,
                 {{MessageRole::Assistant, 0}, {MessageRole::User, 2}},
                 false,
                 "input.0 (item_reference)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both turns use the same call and output text, so they weigh almost the same and a budget for one
// cannot hold both.
TEST(ResponsesCut, KeepsCallsWithTheirOutputsAndStartsAtAUserTurn) {
  const std::string call = std::string(R"({"type":"function_call","call_id":"c","name":"shell","arguments":")") +
                           std::string(3000, 'a') + R"("})";
  const std::string output =
      std::string(R"({"type":"function_call_output","call_id":"c","output":")") + std::string(3000, 'o') + R"("})";
  // Items by index: 0 old question, 1 its call, 2 the output, 3 the answer, 4 the next question, 5
  // and 6 its call and output. The two calls share one call_id, so the id alone does not tell the
  // turns apart.
  const std::string body = R"({"model":"gpt-5-codex","instructions":"rules","input":[)"
                           R"({"role":"user","content":"old question"},)" +
                           call + "," + output + R"(,{"role":"assistant","content":"answer"},)" +
                           R"({"role":"user","content":"next"},)" + call + "," + output + "]}";
  const auto read = read_responses_request(body);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // A budget that holds the last turn with its call and output, not the first.
  const auto kept = intent::kept_for_local(read->view.conversation, 3500, read->view.pinned_size);
  // The run begins at the user message, index 4, and reaches the end of the conversation. Starting
  // at 5 would send a call without its question, and starting at 6 an output without its call.
  EXPECT_EQ(kept, (std::vector<std::size_t>{4, 5, 6}));
  // Less than the last call and output: the user turn alone cannot start a
  // run that ends with them, so nothing fits.
  EXPECT_TRUE(intent::kept_for_local(read->view.conversation, 1000, read->view.pinned_size).empty());
}

// A refusal begins with the path of the offending field, with list positions counted from 0, or
// with "request body" when the fault is in the body as a whole.
TEST(ResponsesRejections, NameTheField) {
  struct Case {
    std::string body;
    std::string message;
  };
  // An item with no type is read as a message, which is why {"content":"x"} is refused for its
  // missing role and not for its type. The last body fails on its trailing comma alone, so the
  // JSON must be strict.
  for (const Case& c : {
           Case{R"([1])", "request body: expected a JSON object"},
           Case{R"({"input":"x"})", "model: field required"},
           Case{R"({"model":7,"input":"x"})", "model: expected a string"},
           Case{R"({"model":"m","input":42})", "input: expected a string or a list"},
           Case{R"({"model":"m","input":[3]})", "input.0: expected an object"},
           Case{R"({"model":"m","input":[{"content":"x"}]})", "input.0.role: field required"},
           Case{R"({"model":"m","input":[{"role":"tool","content":"x"}]})",
                R"(input.0.role: expected "user", "assistant", "system" or "developer")"},
           Case{R"({"model":"m","input":[{"role":"user","content":7}]})", "input.0.content: expected a string or a list"},
           Case{R"({"model":"m","input":"x","stream":"yes"})", "stream: expected a boolean"},
           Case{R"({"model":"m","input":"x","instructions":[]})", "instructions: expected a string"},
           Case{R"({"model":"m","input":"x",})", "request body: not valid JSON"},
       }) {
    const auto read = read_responses_request(c.body);
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error().status, 400U);
    // Only the start is compared, which leaves room for further detail after the fixed words.
    EXPECT_TRUE(read.error().message.starts_with(c.message)) << c.body << " -> " << read.error().message;
  }
}

}  // namespace
}  // namespace keelgard::dialects::responses
