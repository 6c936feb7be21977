// Chat answers of a translated request written back as Responses: the whole
// object, and the event sequence built from a chat stream chunk by chunk.

#include "translate/responses_answer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace keelgard::translate {
namespace {

// The client's free-form "apply_patch", declared to the chat server as a
// function of that name.
const std::vector<ChatTool> kCustom = {{.chat_name = "apply_patch", .name = "apply_patch", .custom = true}};

// The output is compared byte for byte, so field order counts as well as content. Ids are built
// from the chat server's own: "chatcmpl-1" gives "resp_chatcmpl-1" and "msg_chatcmpl-1", and the
// call "call_1" gives the item id "fc_call_1" while call_id stays as it was.
TEST(WholeAnswer, TextToolCallsAndUsage) {
  struct Case {
    const char* name;
    std::string chat;
    std::string responses;
  };
  // Each element is spelled Case{...} because the loop needs a type from which to deduce the
  // initializer list. In the second case the finish reason "length" makes the response incomplete,
  // yet the calls in it are still marked completed. Null content yields no message item, and an
  // answer without usage gets a null usage.
  for (const Case& c : {
           Case{"text",
                R"({"id":"chatcmpl-1","object":"chat.completion","created":1700,"model":"local-7b","choices":[)"
                R"({"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}],)"
                R"("usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15}})",
                R"({"id":"resp_chatcmpl-1","object":"response","created_at":1700,"status":"completed","model":"local-7b",)"
                R"("output":[{"type":"message","id":"msg_chatcmpl-1","status":"completed","role":"assistant",)"
                R"("content":[{"type":"output_text","text":"Hello","annotations":[]}]}],"incomplete_details":null,)"
                R"("usage":{"input_tokens":12,"input_tokens_details":{"cached_tokens":0},"output_tokens":3,)"
                R"("output_tokens_details":{"reasoning_tokens":0},"total_tokens":15}})"},
           Case{"function_and_custom_calls_cut_short",
                R"({"id":"c2","created":5,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":null,)"
                R"("tool_calls":[{"id":"call_1","type":"function","function":{"name":"shell","arguments":"{\"cmd\":\"ls\"}"}},)"
                R"({"id":"call_2","type":"function","function":{"name":"apply_patch","arguments":"{\"input\":\"*** Begin\"}"}}]},)"
                R"("finish_reason":"length"}]})",
                R"({"id":"resp_c2","object":"response","created_at":5,"status":"incomplete","model":"m","output":[)"
                R"({"type":"function_call","id":"fc_call_1","call_id":"call_1","name":"shell","arguments":"{\"cmd\":\"ls\"}",)"
                R"("status":"completed"},{"type":"custom_tool_call","id":"fc_call_2","call_id":"call_2","name":"apply_patch",)"
                R"("input":"*** Begin","status":"completed"}],"incomplete_details":{"reason":"max_output_tokens"},"usage":null})"},
       }) {
    const auto translated = responses_answer_from_chat(c.chat, kCustom);
    ASSERT_TRUE(translated.has_value()) << c.name << ": " << translated.error().reason;
    EXPECT_EQ(*translated, c.responses) << c.name;
  }
  // A body that holds an error and no choices is not turned into an empty answer; the caller gets
  // no value.
  EXPECT_FALSE(responses_answer_from_chat(R"({"error":{"message":"x"}})", kCustom).has_value());
}

// The namespace's tools reached the chat server under flattened names; their
// calls go back under the names and namespace the client declared, and a call
// to a function the client never declared keeps the name the model used.
TEST(WholeAnswer, CallsComeBackInTheFormTheClientDeclared) {
  // The fields are the chat name, the client's name, the namespace and whether the tool is custom.
  // That last flag decides the form of the call: for "crm__note" the arguments {"input":"call
  // back"} are unwrapped to the bare text "call back", while "crm__find" keeps its arguments as a
  // JSON string.
  const std::vector<ChatTool> tools = {{"crm__find", "find", "crm", false}, {"crm__note", "note", "crm", true}};
  const std::string chat =
      R"({"id":"c3","created":9,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":null,)"
      R"("tool_calls":[{"id":"k1","type":"function","function":{"name":"crm__find","arguments":"{}"}},)"
      R"({"id":"k2","type":"function","function":{"name":"crm__note","arguments":"{\"input\":\"call back\"}"}},)"
      R"({"id":"k3","type":"function","function":{"name":"invented","arguments":"{}"}}]},"finish_reason":"tool_calls"}]})";
  const auto translated = responses_answer_from_chat(chat, tools);
  ASSERT_TRUE(translated.has_value()) << translated.error().reason;
  // The call to "invented" matches no declared tool, so it is written as a plain function call
  // with no namespace field. The finish reason "tool_calls" counts as a completed response, as
  // "stop" does.
  EXPECT_EQ(*translated,
            R"({"id":"resp_c3","object":"response","created_at":9,"status":"completed","model":"m","output":[)"
            R"({"type":"function_call","id":"fc_k1","call_id":"k1","namespace":"crm","name":"find","arguments":"{}",)"
            R"("status":"completed"},)"
            R"({"type":"custom_tool_call","id":"fc_k2","call_id":"k2","namespace":"crm","name":"note",)"
            R"("input":"call back","status":"completed"},)"
            R"({"type":"function_call","id":"fc_k3","call_id":"k3","name":"invented","arguments":"{}",)"
            R"("status":"completed"}],"incomplete_details":null,"usage":null})");
}

// The event types of a Responses stream, in order, and checks that the
// sequence numbers count up from 0 and every event is one well-formed frame.
std::vector<std::string> event_types(const std::string& stream) {
  std::vector<std::string> types;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t end = stream.find("\n\n", at);
    EXPECT_NE(end, std::string::npos) << "unterminated event";
    // EXPECT_NE does not stop the loop. Without this break, npos + 2 would wrap round to 1 and the
    // scan would start again near the front of the stream.
    if (end == std::string::npos) break;
    const std::string frame = stream.substr(at, end - at);
    // Seven is the length of "event: ". In a frame that starts "event: response.created" the line
    // feed is at 23, so 16 characters are taken, which is the type alone.
    const std::string type = frame.substr(7, frame.find('\n') - 7);
    EXPECT_TRUE(frame.starts_with("event: ")) << frame;
    // The type is added to the list only after this check, so the list's size is the number this
    // event should carry: 0 for the first, 1 for the second. The type in the data must also repeat
    // the one on the event line.
    EXPECT_NE(frame.find("\ndata: {\"type\":\"" + type + "\",\"sequence_number\":" + std::to_string(types.size())),
              std::string::npos)
        << frame;
    types.push_back(type);
    at = end + 2;
  }
  return types;
}

// This is the bare JSON of a chunk, without the "data: " prefix or the blank line, because the
// writer is handed the data of one event at a time. Delta and finish reason are raw JSON, so a
// string needs its own quotes.
std::string chunk(const std::string& delta, const std::string& finish = "null") {
  return R"({"id":"c9","object":"chat.completion.chunk","created":7,"model":"local-7b","choices":[{"index":0,"delta":)" +
         delta + R"(,"finish_reason":)" + finish + "}]}";
}

TEST(EventStream, TextAnswer) {
  ResponsesEventWriter writer(kCustom);
  // The first chunk has a role but empty content, and no delta event comes of it: the three
  // content chunks lead to two deltas.
  std::string events = *writer.on_chunk(chunk(R"({"role":"assistant","content":""})"));
  events += *writer.on_chunk(chunk(R"({"content":"Hel"})"));
  events += *writer.on_chunk(chunk(R"({"content":"lo"})"));
  events += *writer.on_chunk(chunk("{}", R"("stop")"));
  // Usage arrives after the finish reason, in a chunk with no choices. The completed event has to
  // carry these counts, so the writer cannot send it as soon as it sees "stop".
  events += *writer.on_chunk(R"({"id":"c9","choices":[],"usage":{"prompt_tokens":9,"completion_tokens":2}})");
  events += writer.on_end();

  EXPECT_EQ(event_types(events),
            (std::vector<std::string>{"response.created", "response.in_progress", "response.output_item.added",
                                      "response.content_part.added", "response.output_text.delta",
                                      "response.output_text.delta", "response.output_text.done",
                                      "response.content_part.done", "response.output_item.done",
                                      "response.completed"}));
  EXPECT_NE(events.find(R"("delta":"Hel")"), std::string::npos);
  // The line feed is a separate ordinary literal, since a raw one would keep the backslash and the
  // n. Number 6 follows from the order above: created is 0, in_progress 1, item added 2, part
  // added 3 and the two deltas 4 and 5. The text is both deltas joined.
  EXPECT_NE(events.find(R"(event: response.output_text.done)" "\n" R"(data: {"type":"response.output_text.done","sequence_number":6,"item_id":"msg_c9","output_index":0,"content_index":0,"text":"Hello","logprobs":[]})"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find(R"("status":"completed","model":"local-7b","output":[{"type":"message","id":"msg_c9",)"
                        R"("status":"completed","role":"assistant","content":[{"type":"output_text","text":"Hello",)"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find(R"("usage":{"input_tokens":9,"input_tokens_details":{"cached_tokens":0},"output_tokens":2,)"),
            std::string::npos);
}

TEST(EventStream, TwoParallelToolCallsAfterText) {
  ResponsesEventWriter writer(kCustom);
  std::string events = *writer.on_chunk(chunk(R"({"content":"Let me look."})"));
  // The id and name come once, with empty arguments, which announces the item but gives no
  // arguments delta. Later fragments carry only the index, so that is what ties them to this call.
  events += *writer.on_chunk(chunk(
      R"({"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"shell","arguments":""}}]})"));
  events += *writer.on_chunk(chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"cmd\":"}}]})"));
  events += *writer.on_chunk(chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"\"ls\"}"}}]})"));
  // A custom call's text sits inside a JSON object, so it can be unwrapped only when the arguments
  // are whole. That is why this call has no delta events and is added and finished together at the
  // close.
  events += *writer.on_chunk(chunk(
      R"({"tool_calls":[{"index":1,"id":"call_b","type":"function","function":{"name":"apply_patch","arguments":"{\"input\":\"x\"}"}}]})"));
  events += *writer.on_chunk(chunk("{}", R"("tool_calls")"));
  events += writer.on_end();

  EXPECT_EQ(event_types(events),
            (std::vector<std::string>{
                "response.created", "response.in_progress", "response.output_item.added",
                "response.content_part.added", "response.output_text.delta",
                // the text closes when the first call begins
                "response.output_text.done", "response.content_part.done", "response.output_item.done",
                "response.output_item.added", "response.function_call_arguments.delta",
                "response.function_call_arguments.delta",
                // closing: the function call, then the custom call written whole
                "response.function_call_arguments.done", "response.output_item.done", "response.output_item.added",
                "response.output_item.done", "response.completed"}));
  // The fragments {"cmd": and "ls"} are joined in order of arrival; neither is valid JSON alone.
  EXPECT_NE(events.find(R"("arguments":"{\"cmd\":\"ls\"}","status":"completed")"), std::string::npos) << events;
  EXPECT_NE(events.find(R"({"type":"custom_tool_call","id":"fc_call_b","call_id":"call_b","name":"apply_patch",)"
                        R"("input":"x","status":"completed"})"),
            std::string::npos)
      << events;
}

TEST(EventStream, NamespacedCallKeepsItsNamespaceFromTheFirstEvent) {
  ResponsesEventWriter writer({{"crm__find", "find", "crm", false}});
  std::string events = *writer.on_chunk(chunk(
      R"({"tool_calls":[{"index":0,"id":"k1","type":"function","function":{"name":"crm__find","arguments":"{}"}}]})"));
  events += writer.on_end();
  // The chunk already brought the arguments "{}", but the item is announced with empty arguments
  // and as in progress. The full arguments appear in the closing response checked below.
  EXPECT_NE(events.find(R"("item":{"type":"function_call","id":"fc_k1","call_id":"k1","namespace":"crm",)"
                        R"("name":"find","arguments":"","status":"in_progress"})"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find(R"("output":[{"type":"function_call","id":"fc_k1","call_id":"k1","namespace":"crm",)"
                        R"("name":"find","arguments":"{}","status":"completed"}])"),
            std::string::npos)
      << events;
}

// How a stream ends: completed, cut short by the output limit, or failed by
// an error the chat server reports in the stream; after the end, nothing.
TEST(EventStream, EndsCompletedIncompleteOrFailed) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string closing;     // the last event's type
    std::string response;    // what the closing event's response holds
  };
  const std::vector<Case> cases = {
      {"stop", {chunk(R"({"content":"Hi"})"), chunk("{}", R"("stop")")}, "response.completed",
       R"("status":"completed",)"},
      {"length", {chunk(R"({"content":"Hi"})"), chunk("{}", R"("length")")}, "response.incomplete",
       R"("incomplete_details":{"reason":"max_output_tokens"})"},
      {"error",
       {chunk(R"({"content":"Hi"})"), R"({"error":{"code":500,"message":"slot unavailable","type":"server_error"}})",
        chunk(R"({"content":"late"})")},
       "response.failed",
       R"("status":"failed",)"},
  };
  for (const Case& c : cases) {
    ResponsesEventWriter writer(kCustom);
    std::string events;
    // An error reported by the chat server is still a readable chunk, so on_chunk returns a value
    // holding the failure events. The "late" chunk after it also returns a value, but its text
    // must not appear.
    for (const auto& piece : c.chunks) events += *writer.on_chunk(piece);
    events += writer.on_end();
    const auto types = event_types(events);
    ASSERT_FALSE(types.empty()) << c.name;
    EXPECT_EQ(types.back(), c.closing) << c.name << "\n" << events;
    // on_end() is called in the failed case too, where the error has already closed the stream.
    // Exactly one closing event shows that it does not close it again.
    EXPECT_EQ(std::count_if(types.begin(), types.end(), [](const std::string& type) {
                return type == "response.completed" || type == "response.incomplete" || type == "response.failed";
              }),
              1)
        << c.name;
    EXPECT_NE(events.rfind(c.response), std::string::npos) << c.name << "\n" << events;
    EXPECT_EQ(events.find("late"), std::string::npos) << c.name;
    // The words said before the end are in the closing response.
    EXPECT_NE(events.find(R"("content":[{"type":"output_text","text":"Hi","annotations":[]}])",
                          events.rfind("event: ")),
              std::string::npos)
        << c.name;
  }
  // Here the error is the very first chunk, so no answer has begun. It has no code field, and the
  // failure still reports the code "server_error" with the server's message unchanged.
  ResponsesEventWriter failed(kCustom);
  const std::string events =
      *failed.on_chunk(R"({"error":{"message":"slot unavailable","type":"server_error"}})");
  EXPECT_NE(events.find(R"("error":{"code":"server_error","message":"slot unavailable"}})"), std::string::npos)
      << events;
}

TEST(EventStream, CutOffStreamNeverCompletes) {
  ResponsesEventWriter writer(kCustom);
  std::string events = *writer.on_chunk(chunk(R"({"content":"Hel"})"));
  // Unlike an error object, text that is not JSON is refused with no value. The refusal closes
  // nothing by itself: the events end at the delta, with neither a completed nor a failed event,
  // and on_end() is deliberately not called here.
  EXPECT_FALSE(writer.on_chunk("not json").has_value());
  EXPECT_EQ(event_types(events),
            (std::vector<std::string>{"response.created", "response.in_progress", "response.output_item.added",
                                      "response.content_part.added", "response.output_text.delta"}));
  EXPECT_EQ(events.find("response.completed"), std::string::npos);
}

}  // namespace
}  // namespace keelgard::translate
