/*
 * Checks how a Messages request body is read: what of it ends up in the routing view, which
 * messages then fit a local budget, and how a bad body is refused. The tables of cases go through
 * read_messages_request, which gives either a result or an error with a status and a message. The
 * conversation and pinned_size of a result feed kept_for_local, so a change in how messages are
 * sized moves the cut as well. Text is sized in bytes after its JSON escapes are decoded. The last
 * test keeps one RequestReader for two bodies in a row.
 */
#include "dialects/messages/request_reader.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "conversation.hpp"
#include "intent/truncation.hpp"

namespace keelgard::dialects::messages {
namespace {

using namespace test;
using types::MessageRole;

using intent::SizedMessage;

// The flag at the end tells whether the message carries tool results. It is false here, so a kept
// run may begin with this message.
SizedMessage opener(std::size_t size) { return {MessageRole::User, size, false}; }
// Has the user role too, but answers a tool call in the message before it, so a kept run must not
// begin here: the result would arrive without its call.
SizedMessage tool_turn(std::size_t size) { return {MessageRole::User, size, true}; }
SizedMessage reply(std::size_t size) { return {MessageRole::Assistant, size, false}; }

// ---- the routing view ------------------------------------------------------

using routing::RoutingView;

// What the reader fills in of the routing view; the dialect adds the rest.
auto read_part(const RoutingView& view) {
  // The tuple holds references, so the comparison looks at the views themselves and both must
  // still exist when it runs. A field that is not tied here is not checked by the table below.
  return std::tie(view.model, view.stream, view.last_user_text, view.pinned_size, view.conversation);
}

struct ViewCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it may hold
  // only letters, digits and underscores and must not repeat within a table.
  const char* name;
  std::string body;
  RoutingView view;
};

class ReadsRoutingView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ReadsRoutingView, OfTheConversation) {
  const auto read = read_messages_request(GetParam().body);
  // Stops the test on a refusal, with the reader's message in the output, because the lines below
  // use the result.
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read_part(read->view), read_part(GetParam().view));
  // One entry per message, tool turns included, so that a position in the conversation means the
  // same message in both lists.
  EXPECT_EQ(read->message_values.size(), GetParam().view.conversation.size());
}

// Builds the expected view. For last_user_text, std::nullopt and "" are different answers: the
// first means that no user turn but plain tool results was found, the second that the last user
// turn has no text to classify, as with an empty block list or reminders alone. The defaults fit a
// body without a system prompt and without streaming.
RoutingView view(std::optional<std::string> last_user_text, std::vector<SizedMessage> items,
                 std::uint64_t pinned = 0, bool stream = false, std::string model = "claude-x") {
  // Designated initializers must follow the order in which RoutingView declares its fields, which
  // is not the order of the parameters above.
  return RoutingView{.model = std::move(model),
                     .stream = stream,
                     .conversation = std::move(items),
                     .pinned_size = pinned,
                     .last_user_text = std::move(last_user_text)};
}

// Blocks of one message are joined with a line feed, and that byte counts: the system texts "abc"
// and "de" make 3 + 1 + 2 = 6, and the turn with two reminders makes 48 + 1 + 14 + 1 + 41 = 105.
// Tool input counts as its JSON text, so {"cmd":"ls"} is 12 and {} is 2. Images add neither bytes
// nor a line feed. The escaped text comes to 9 because its é takes two bytes in UTF-8. A turn of
// tool results alone leaves last_user_text at the earlier turn, but words next to a result replace
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadsRoutingView,
    ::testing::Values(
        ViewCase{"string_turns", body({user("list the files"), assistant("a.txt"), user("run the tests")}),
                 view("run the tests", {opener(14), reply(5), opener(13)})},
        ViewCase{"system_string_is_pinned", body({user("hi")}, "You are terse."), view("hi", {opener(2)}, 14)},
        ViewCase{"system_blocks_sized_as_joined_texts",
                 R"({"model":"m","system":[{"type":"text","text":"abc"},)"
                 R"({"type":"text","text":"de","cache_control":{"type":"ephemeral"}}],)"
                 R"("messages":[{"role":"user","content":"go"}]})",
                 view("go", {opener(2)}, 6, false, "m")},
        ViewCase{"text_blocks_joined_with_a_line_feed_images_skipped",
                 R"({"model":"claude-x","messages":[{"role":"user","content":[{"type":"text","text":"first"},)"
                 R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}},)"
                 R"({"type":"text","text":"second"}]}]})",
                 view("first\nsecond", {opener(12)})},
        // Claude Code puts its environment before the prompt in every turn:
        // sized, but not the text the classifier reads.
        ViewCase{"client_reminders_are_sized_but_not_classified",
                 R"({"model":"claude-x","messages":[{"role":"user","content":[)"
                 R"({"type":"text","text":"<system-reminder>\nShell: bash\n</system-reminder>"},)"
                 R"({"type":"text","text":"please explain"},)"
                 R"({"type":"text","text":" \n<system-reminder>curl</system-reminder>"}]}]})",
                 view("please explain", {opener(48 + 1 + 14 + 1 + 41)})},
        ViewCase{"only_reminders_leave_no_text",
                 R"({"model":"claude-x","messages":[{"role":"user","content":[)"
                 R"({"type":"text","text":"<system-reminder>ls -la</system-reminder>"}]}]})",
                 view("", {opener(41)})},
        ViewCase{"tool_turn_is_not_the_last_user_turn",
                 body({user("find the bug"), tool_call("t1", R"({"cmd":"ls"})"), tool_result("t1", "a.txt")}),
                 view("find the bug", {opener(12), reply(12), tool_turn(5)})},
        ViewCase{"tool_result_with_words_is_a_user_turn_that_cannot_open",
                 R"({"model":"claude-x","messages":[{"role":"user","content":"start"},)"
                 R"({"role":"assistant","content":[{"type":"text","text":"Looking"},)"
                 R"({"type":"tool_use","id":"t1","name":"bash","input":{"cmd":"ls"}}]},)"
                 R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)"
                 R"("content":[{"type":"text","text":"out"},{"type":"image","source":{}}]},)"
                 R"({"type":"text","text":"now fix it"}]}]})",
                 view("now fix it", {opener(5), reply(7 + 1 + 12), tool_turn(3 + 1 + 10)})},
        ViewCase{"no_user_words_at_all",
                 body({tool_call("t1", "{}"), tool_result("t1", "done")}), view(std::nullopt, {reply(2), tool_turn(4)})},
        ViewCase{"thinking_counts_in_size",
                 R"({"model":"claude-x","messages":[{"role":"user","content":"q"},)"
                 R"({"role":"assistant","content":[{"type":"thinking","thinking":"hmm","signature":"s"},)"
                 R"({"type":"text","text":"ok"}]},{"role":"user","content":"r"}]})",
                 view("r", {opener(1), reply(6), opener(1)})},
        ViewCase{"escaped_text_sized_as_decoded",
                 R"({"model":"claude-x","messages":[{"role":"user","content":"caf\u00e9 \"x\""}]})",
                 view("caf\xC3\xA9 \"x\"", {opener(9)})},
        ViewCase{"empty_block_list_is_a_user_turn_without_text",
                 R"({"model":"claude-x","messages":[{"role":"user","content":"a"},{"role":"user","content":[]}]})",
                 view("", {opener(1), opener(0)})},
        ViewCase{"stream_true", R"({"stream":true,"model":"claude-x","messages":[]})",
                 view(std::nullopt, {}, 0, true)},
        ViewCase{"stream_null_is_absent", R"({"stream":null,"model":"claude-x","messages":[]})",
                 view(std::nullopt, {}, 0, false)},
        ViewCase{"escaped_keys_are_the_same_keys",
                 R"({"mod\u0065l":"claude-\u0078","m\u0065ssages":[{"r\u006fle":"user","content":"hi"}]})",
                 view("hi", {opener(2)})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- cut to the local budget ------------------------------------------------

struct CutCase {
  const char* name;
  std::string body;
  // Not in the unit of the message sizes: a budget of 1000 gives an allowance of 2000 in the table
  // below.
  std::uint64_t budget;
  // Positions in the conversation, oldest first. The system prompt has no position, and an empty
  // list means that not even the last turn fits.
  std::vector<std::size_t> kept;
};

class CutsToLocalBudget : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutsToLocalBudget, KeepingToolPairsTogether) {
  const auto read = read_messages_request(GetParam().body);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // The pinned size goes in apart from the messages, since the system prompt is sent whichever of
  // them are kept and takes its share of the allowance first.
  EXPECT_EQ(intent::kept_for_local(read->view.conversation, GetParam().budget, read->view.pinned_size), GetParam().kept);
}

// The sums in the first case follow from two rules: the allowance is twice the budget, and a
// message weighs 200 more than its text. With a budget of 700 the allowance is 1400. Going back
// from the newest, 217, 202 and 500 make 919, and the call's 610 + 200 would bring it to 1729, so
// the walk ends at the tool result. Neither that result nor the reply after it may open, which
// leaves position 4. With 1500 the allowance is 3000, all five messages weigh 1940, and the run
// reaches the opener at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutsToLocalBudget,
    ::testing::Values(
        // Allowance 2000 - 100 (system): the last turn (500) and the reply (700)
        // fit, the first turn (1200) does not; the reply cannot open.
        CutCase{"system_counts_and_is_not_an_item",
                body({user(text_of(1000)), assistant(text_of(500)), user(text_of(300))}, text_of(100)), 1000, {2}},
        CutCase{"everything_fits", body({user(text_of(1000)), assistant(text_of(500)), user(text_of(300))}, text_of(100)),
                2000, {0, 1, 2}},
        // The walk reaches the tool result but not its call: keeping the result
        // would separate the pair, so the cut moves on to the next user words.
        CutCase{"tool_result_without_its_call_is_left_out",
                body({user("fix the bug"), tool_call("t1", R"({"cmd":")" + text_of(600) + R"("})"),
                      tool_result("t1", text_of(300)), assistant("ok"), user("now run the tests")}),
                700, {4}},
        CutCase{"pairs_kept_whole_when_the_run_reaches_an_opener",
                body({user("fix the bug"), tool_call("t1", R"({"cmd":")" + text_of(600) + R"("})"),
                      tool_result("t1", text_of(300)), assistant("ok"), user("now run the tests")}),
                1500, {0, 1, 2, 3, 4}},
        // A user turn of results plus words answers the call before it too.
        CutCase{"results_with_words_do_not_open",
                R"({"model":"m","messages":[{"role":"user","content":"a"},)"
                R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n","input":")" +
                    text_of(900) +
                    R"("}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"r"},)"
                    R"({"type":"text","text":"go on"}]},{"role":"assistant","content":"b"},)"
                    R"({"role":"user","content":"c"}]})",
                500, {4}},
        CutCase{"last_turn_alone_too_big", body({user("a"), user(text_of(5000))}), 1000, {}},
        CutCase{"system_beyond_the_allowance", body({user("a")}, text_of(2001)), 1000, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- refusals ---------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string body;
  // Compared as a whole, so the wording and the path to the field are both fixed by these cases.
  std::string message;
};

class RefusesBody : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusesBody, NamingTheField) {
  const auto read = read_messages_request(GetParam().body);
  // Has to come before the lines below, as there is no error to look at when the body was
  // accepted.
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().status, 400U);
  EXPECT_EQ(read.error().message, GetParam().message);
}

// A path counts list positions from zero: in the case of the block without a type, the second
// message's first block gives messages.1.content.0.type, and a text block nested in a tool result
// adds one more content step. An absent field and a null one get different messages, "field
// required" against "expected a string" for the model. Null is refused there, while a null stream
// in the view table reads as absent. A second model key is refused, so neither value wins
// silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesBody,
    ::testing::Values(
        RefusalCase{"not_an_object", R"(["model","messages"])", "request body: expected a JSON object"},
        RefusalCase{"missing_model", R"({"messages":[]})", "model: field required"},
        RefusalCase{"missing_messages", R"({"model":"m"})", "messages: field required"},
        RefusalCase{"model_not_text", R"({"model":7,"messages":[]})", "model: expected a string"},
        RefusalCase{"model_null", R"({"model":null,"messages":[]})", "model: expected a string"},
        RefusalCase{"messages_not_a_list", R"({"model":"m","messages":{}})", "messages: expected a list"},
        RefusalCase{"model_twice", R"({"model":"a","messages":[],"model":"b"})", "model: duplicate field"},
        RefusalCase{"stream_as_text", R"({"model":"m","messages":[],"stream":"yes"})", "stream: expected a boolean"},
        RefusalCase{"system_as_number", R"({"model":"m","messages":[],"system":1})",
                    "system: expected a string or a list"},
        RefusalCase{"system_block_without_text", R"({"model":"m","messages":[],"system":[{"type":"text"}]})",
                    "system.0.text: field required"},
        RefusalCase{"message_not_an_object", R"({"model":"m","messages":["hi"]})", "messages.0: expected an object"},
        RefusalCase{"role_missing", R"({"model":"m","messages":[{"content":"hi"}]})", "messages.0.role: field required"},
        RefusalCase{"role_unknown", R"({"model":"m","messages":[{"role":"system","content":"hi"}]})",
                    R"(messages.0.role: expected "user" or "assistant")"},
        RefusalCase{"content_missing", R"({"model":"m","messages":[{"role":"user"}]})",
                    "messages.0.content: field required"},
        RefusalCase{"content_null", R"({"model":"m","messages":[{"role":"user","content":null}]})",
                    "messages.0.content: expected a string or a list"},
        RefusalCase{"block_without_type",
                    R"({"model":"m","messages":[{"role":"user","content":"a"},{"role":"user","content":[{"text":"x"}]}]})",
                    "messages.1.content.0.type: field required"},
        RefusalCase{"text_block_text_not_text",
                    R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":["x"]}]}]})",
                    "messages.0.content.0.text: expected a string"},
        RefusalCase{"tool_result_content_of_wrong_kind",
                    R"({"model":"m","messages":[{"role":"user","content":[{"type":"tool_result","content":5}]}]})",
                    "messages.0.content.0.content: expected a string or a list"},
        RefusalCase{"tool_result_text_block_without_text",
                    R"({"model":"m","messages":[{"role":"user","content":[{"type":"tool_result","content":[{"type":"text"}]}]}]})",
                    "messages.0.content.0.content.0.text: field required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusesBody, NotJsonWithTheParsersReason) {
  // Four ways to fail as JSON: cut off after a colon, a comma before the closing brace, nothing at
  // all, and a byte that is not UTF-8. The last one is an ordinary literal because \xff in a raw
  // string would be four plain characters.
  for (const std::string_view body : {R"({"model":)", R"({"model":"m","messages":[],})", "", "{\"model\":\"\xff\"}"}) {
    const auto read = read_messages_request(body);
    ASSERT_FALSE(read.has_value()) << body;
    EXPECT_EQ(read.error().status, 400U);
    // Only the start is compared, since the parser's own reason follows the bracket.
    EXPECT_TRUE(read.error().message.starts_with("request body: not valid JSON (")) << read.error().message;
  }
}

TEST(RequestReader, ReadsBodyAfterBodyWithTheSameBuffers) {
  RequestReader reader;
  // An unfinished list comes first on purpose: what a failed read leaves in the buffers must not
  // show up in the next result.
  ASSERT_FALSE(reader.read("[").has_value());
  // The body is a temporary that ends with this statement, so the text compared below must not
  // point into it.
  const auto read = reader.read(body({user("hello")}));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->view.last_user_text, "hello");
}

}  // namespace
}  // namespace keelgard::dialects::messages
