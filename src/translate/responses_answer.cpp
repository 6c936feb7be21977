/*
 * Builds Responses JSON from chat-completions JSON in two ways: a finished answer is read into a
 * list of `OutputItem` and printed, while a stream grows such a list chunk by chunk and emits
 * events as it goes. Both use the same item and response printers, so a closing snapshot has the
 * shape of a whole answer. In a stream, the first readable chunk opens the response, text and
 * calls add or extend items, and ending or failing closes the items still open before one last
 * event. After that event `ended` makes further calls return empty strings.
 */
#include "translate/responses_answer.hpp"

#include <simdjson.h>

#include <algorithm>

#include "json/json_writer.hpp"
#include "translate/json_pieces.hpp"

namespace keelgard::translate {
namespace {

namespace dom = simdjson::dom;

// A negative or fractional number, a string or null gives nothing, just as an absent key does, so
// callers can tell a missing count from a count of zero.
std::optional<std::uint64_t> count_member(dom::object object, std::string_view key) {
  std::uint64_t value = 0;
  if (object[key].get_uint64().get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}


// A custom tool's input is the one string argument the chat function got;
// arguments of another shape are handed over as they are.
std::string custom_input(std::string_view arguments) {
  // A parser of its own leaves any document the caller is still reading intact. The input is
  // copied out because its view points into this parser's buffers.
  dom::parser parser;
  std::string_view input;
  // A failed parse carries its error through the lookup, so one test covers broken JSON, a missing
  // key and a value of another kind. {"input":"ls -l"} gives ls -l, while {"cmd":"ls"} comes back
  // unchanged.
  if (parser.parse(arguments.data(), arguments.size())["input"].get_string().get(input) == simdjson::SUCCESS) {
    return std::string(input);
  }
  return std::string(arguments);
}

// One entry of the answer's output. The strings are held unescaped, and the printers escape them.
// An item's position in its vector is its output index, so items are only appended, never removed
// or reordered.
struct OutputItem {
  enum class Kind { message, function_call, custom_tool_call } kind;
  std::string id;
  std::string call_id;
  std::string name;
  std::string text;  // message text, or the call's arguments
  std::optional<std::string> name_space;
};

// A call the local model made to chat function `chat_name`, as the client
// declared the tool: its kind, name and namespace. A function the client
// never declared is handed on as a function call of that name.
OutputItem call_item(std::span<const ChatTool> tools, std::string_view call_id, std::string_view chat_name) {
  // The call id is kept bare as `call_id` and prefixed for the item's own id: "call_1" gives
  // "call_1" and "fc_call_1". The kind and name set here stand when no tool matches.
  OutputItem item{OutputItem::Kind::function_call, "fc_" + std::string(call_id), std::string(call_id),
                  std::string(chat_name), {}, std::nullopt};
  const auto tool = std::find_if(tools.begin(), tools.end(),
                                 [&](const ChatTool& known) { return known.chat_name == chat_name; });
  if (tool == tools.end()) return item;
  if (tool->custom) item.kind = OutputItem::Kind::custom_tool_call;
  item.name = tool->name;
  item.name_space = tool->name_space;
  return item;
}

// The opening that both call kinds share, left without its closing brace: the caller adds the
// arguments or input, the status and the brace.
std::string call_head(const OutputItem& item, std::string_view type) {
  std::string head = R"({"type":)" + json_string(type) + R"(,"id":)" + json_string(item.id) + R"(,"call_id":)" +
                     json_string(item.call_id);
  if (item.name_space) head += R"(,"namespace":)" + json_string(*item.name_space);
  return head + R"(,"name":)" + json_string(item.name);
}

// `complete` picks one of two snapshots: the item as announced, with empty content, arguments or
// input, or as finished, with all its text. Text already gathered is left out of the first, which
// `close` relies on when it announces a custom call late.
std::string item_json(const OutputItem& item, bool complete) {
  const std::string status = complete ? R"("completed")" : R"("in_progress")";
  switch (item.kind) {
    case OutputItem::Kind::message: {
      std::string content = complete ? R"([{"type":"output_text","text":)" + json_string(item.text) + R"(,"annotations":[]}])"
                                     : "[]";
      return R"({"type":"message","id":)" + json_string(item.id) + R"(,"status":)" + status +
             R"(,"role":"assistant","content":)" + content + "}";
    }
    case OutputItem::Kind::function_call:
      return call_head(item, "function_call") + R"(,"arguments":)" + json_string(complete ? item.text : "") +
             R"(,"status":)" + status + "}";
    case OutputItem::Kind::custom_tool_call:
      return call_head(item, "custom_tool_call") + R"(,"input":)" +
             json_string(complete ? custom_input(item.text) : "") + R"(,"status":)" + status + "}";
  }
  // The switch covers all three kinds; this gives the function a value on the path after it.
  return "{}";
}

// What the chat answer says about the response as a whole. The counts are optional so that usage
// can be written as null until one is reported; an empty `finish_reason` means that none was named
// so far.
struct ResponseState {
  std::string id;
  std::string model;
  std::uint64_t created = 0;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::string finish_reason;
};

// "length" means the output limit cut the answer short. `error` is the JSON
// of what made a failed response fail.
std::string response_json(const ResponseState& state, std::string_view status,
                          std::span<const OutputItem> items, bool complete, std::string_view error = {}) {
  // The finish reason counts only for a complete response, so opening snapshots keep their status.
  // With "length", the "completed" that a caller passes is written as "incomplete".
  const bool cut_short = complete && state.finish_reason == "length";
  std::string out = R"({"id":)" + json_string(state.id) + R"(,"object":"response","created_at":)" +
                    std::to_string(state.created) + R"(,"status":)" + json_string(cut_short ? "incomplete" : status) +
                    R"(,"model":)" + json_string(state.model) + R"(,"output":[)";
  // Items are printed as finished whatever `complete` says. That fits the callers: an opening
  // snapshot passes no items, and the closing ones come after every item was closed.
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + item_json(items[i], true);
  out += "]";
  out += cut_short ? R"(,"incomplete_details":{"reason":"max_output_tokens"})" : R"(,"incomplete_details":null)";
  // One known count is enough, and the other is then written as 0. With 12 input and 30 output
  // tokens the total is 42; with only the 12 known it is 12.
  if (complete && (state.input_tokens || state.output_tokens)) {
    const std::uint64_t input = state.input_tokens.value_or(0);
    const std::uint64_t output = state.output_tokens.value_or(0);
    out += R"(,"usage":{"input_tokens":)" + std::to_string(input) +
           R"(,"input_tokens_details":{"cached_tokens":0},"output_tokens":)" + std::to_string(output) +
           R"(,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":)" + std::to_string(input + output) +
           "}";
  } else {
    out += R"(,"usage":null)";
  }
  if (!error.empty()) {
    out += R"(,"error":)";
    out += error;
  }
  return out + "}";
}

// A chat server that fails mid-stream says so in a data line of its own:
// {"error":{"message":...,"type":...}}. As a Responses error: its type as
// the code, and its message.
std::optional<std::string> stream_error(dom::object chunk) {
  dom::object error;
  // An "error" that is absent or null gives nothing, so ordinary chunks pass through.
  if (chunk["error"].get_object().get(error) != simdjson::SUCCESS) return std::nullopt;
  return R"({"code":)" + json_string(string_member(error, "type").value_or("server_error")) + R"(,"message":)" +
         json_string(string_member(error, "message").value_or("the local model failed")) + "}";
}

// A reported count replaces the one before and a missing count leaves it alone. Nothing is summed,
// so a server that repeats a running total ends at its last value.
void read_usage(dom::object chunk, ResponseState& state) {
  dom::object usage;
  if (chunk["usage"].get_object().get(usage) != simdjson::SUCCESS) return;
  if (const auto prompt = count_member(usage, "prompt_tokens")) state.input_tokens = prompt;
  if (const auto completion = count_member(usage, "completion_tokens")) state.output_tokens = completion;
}

// Fills only what is still unset, so later chunks cannot change a value the client has been given.
// The id is settled by the first chunk, as "resp_local" if that names none; the model and the time
// stay open until a chunk gives them.
void read_identity(dom::object chunk, ResponseState& state) {
  if (state.id.empty()) state.id = "resp_" + std::string(string_member(chunk, "id").value_or("local"));
  if (state.model.empty()) state.model = std::string(string_member(chunk, "model").value_or(""));
  if (state.created == 0) state.created = count_member(chunk, "created").value_or(0);
}

}  // namespace

std::expected<std::string, Untranslatable> responses_answer_from_chat(std::string_view chat_answer,
                                                                      std::span<const ChatTool> tools) {
  // The objects and views below point into this parser's document, so it must outlive them;
  // `state` and `items` hold copies.
  dom::parser parser;
  dom::object answer;
  if (parser.parse(chat_answer.data(), chat_answer.size()).get_object().get(answer) != simdjson::SUCCESS) {
    return std::unexpected(Untranslatable{"answer: not a JSON object"});
  }
  ResponseState state;
  read_identity(answer, state);
  read_usage(answer, state);

  std::vector<OutputItem> items;
  dom::array choices;
  dom::object choice;
  dom::object message;
  // The tests run left to right, each filling the value that the next one reads. Only the first
  // choice is translated; an answer without one, or whose first choice has no message, is refused.
  if (answer["choices"].get_array().get(choices) == simdjson::SUCCESS && choices.size() > 0 &&
      choices.at(0).get_object().get(choice) == simdjson::SUCCESS &&
      choice["message"].get_object().get(message) == simdjson::SUCCESS) {
    state.finish_reason = string_member(choice, "finish_reason").value_or("");
    const std::string_view text = string_member(message, "content").value_or("");
    if (!text.empty()) {
      // `read_identity` has put the five characters "resp_" in front of the id, so the cut is
      // always in range: "resp_abc" gives "msg_abc".
      items.push_back({OutputItem::Kind::message, "msg_" + state.id.substr(5), {}, {}, std::string(text), {}});
    }
    dom::array calls;
    if (message["tool_calls"].get_array().get(calls) == simdjson::SUCCESS) {
      for (dom::element call_element : calls) {
        dom::object call;
        dom::object function;
        // An entry without a function object is passed over, and the other calls are still
        // translated.
        if (call_element.get_object().get(call) != simdjson::SUCCESS ||
            call["function"].get_object().get(function) != simdjson::SUCCESS) {
          continue;
        }
        OutputItem item = call_item(tools, string_member(call, "id").value_or(""),
                                    string_member(function, "name").value_or(""));
        item.text = string_member(function, "arguments").value_or("");
        items.push_back(std::move(item));
      }
    }
  } else {
    return std::unexpected(Untranslatable{"answer: no choice with a message"});
  }
  return response_json(state, "completed", items, true);
}

}  // namespace keelgard::translate

namespace keelgard::translate {

// `closed` runs parallel to `items`, one flag for each. `open_message` and the second half of each
// tool slot are positions in `items`, and they stay valid because items are never removed.
struct ResponsesEventWriter::State {
  dom::parser parser;  // kept: its buffers serve every chunk of the stream
  std::vector<ChatTool> tools;
  ResponseState response;
  std::vector<OutputItem> items;
  std::vector<std::pair<std::uint64_t, std::size_t>> tool_slots;  // chat tool index -> item
  std::optional<std::size_t> open_message;
  std::vector<bool> closed;
  std::uint64_t sequence = 0;
  bool started = false;
  bool ended = false;  // the closing event was written

  // Takes the next sequence number, counting from 0, and ends with the blank line that closes an
  // event. `fields` holds ready JSON members without a leading comma, which is added here.
  void emit(std::string& out, std::string_view type, const std::string& fields) {
    out += "event: ";
    out += type;
    out += "\ndata: {\"type\":";
    out += json_string(type);
    out += ",\"sequence_number\":";
    out += std::to_string(sequence++);
    if (!fields.empty()) out += "," + fields;
    out += "}\n\n";
  }

  // Repeated calls write nothing, so each path that may come first can call it. The opening pair
  // takes sequence numbers 0 and 1. The fallback id serves a stream that ends or fails before any
  // chunk was read, and it keeps the "resp_" prefix that message ids are cut from.
  void start(std::string& out) {
    if (started) return;
    started = true;
    if (response.id.empty()) response.id = "resp_local";
    const std::string snapshot = R"("response":)" + response_json(response, "in_progress", {}, false);
    emit(out, "response.created", snapshot);
    emit(out, "response.in_progress", snapshot);
  }

  // The output index is fixed here even for a custom call, whose "added" event waits for `close`.
  // Both vectors must grow together, since `close` looks up the flag by item index.
  std::size_t add_item(std::string& out, OutputItem item) {
    items.push_back(std::move(item));
    closed.push_back(false);
    const std::size_t index = items.size() - 1;
    if (items[index].kind != OutputItem::Kind::custom_tool_call) {
      emit(out, "response.output_item.added",
           R"("output_index":)" + std::to_string(index) + R"(,"item":)" + item_json(items[index], false));
    }
    return index;
  }

  void append_text(std::string& out, std::string_view delta) {
    // The first text of the answer, or the first after a tool call closed the message, opens a new
    // item with its text part; later deltas find it open.
    if (!open_message) {
      open_message = add_item(out, {OutputItem::Kind::message, "msg_" + response.id.substr(5), {}, {}, {}, {}});
      emit(out, "response.content_part.added",
           R"("item_id":)" + json_string(items[*open_message].id) + R"(,"output_index":)" +
               std::to_string(*open_message) + R"(,"content_index":0,"part":{"type":"output_text","text":"","annotations":[]})");
    }
    // Gathered as well as sent, because the done events and the closing snapshot repeat the whole
    // text.
    items[*open_message].text += delta;
    emit(out, "response.output_text.delta",
         R"("item_id":)" + json_string(items[*open_message].id) + R"(,"output_index":)" + std::to_string(*open_message) +
             R"(,"content_index":0,"delta":)" + json_string(delta) + R"(,"logprobs":[])");
  }

  void close(std::string& out, std::size_t index) {
    // An item can come here twice: a message that a tool call closed is met again by the loop over
    // all items at the end.
    if (closed[index]) return;
    closed[index] = true;
    const OutputItem& item = items[index];
    const std::string where = R"("item_id":)" + json_string(item.id) + R"(,"output_index":)" + std::to_string(index);
    switch (item.kind) {
      case OutputItem::Kind::message:
        emit(out, "response.output_text.done",
             where + R"(,"content_index":0,"text":)" + json_string(item.text) + R"(,"logprobs":[])");
        emit(out, "response.content_part.done",
             where + R"(,"content_index":0,"part":{"type":"output_text","text":)" + json_string(item.text) +
                 R"(,"annotations":[]})");
        // Later text then starts a new item instead of extending one already reported as done.
        if (open_message == index) open_message.reset();
        break;
      case OutputItem::Kind::function_call:
        emit(out, "response.function_call_arguments.done", where + R"(,"arguments":)" + json_string(item.text));
        break;
      case OutputItem::Kind::custom_tool_call:
        // Written whole: its input is only known once the arguments are.
        emit(out, "response.output_item.added",
             R"("output_index":)" + std::to_string(index) + R"(,"item":)" + item_json(item, false));
        break;
    }
    emit(out, "response.output_item.done", R"("output_index":)" + std::to_string(index) + R"(,"item":)" +
                                               item_json(item, true));
  }

  // What was said so far stays said; the response ends as failed, and
  // nothing is written after it.
  void fail(std::string& out, const std::string& error) {
    ended = true;
    // A failure may come before the first chunk; the client still gets "response.created" ahead of
    // "response.failed".
    start(out);
    for (std::size_t i = 0; i < items.size(); ++i) close(out, i);
    emit(out, "response.failed", R"("response":)" + response_json(response, "failed", items, true, error));
  }

  void on_tool_call(std::string& out, dom::object call) {
    std::uint64_t chat_index = 0;
    // The chunks of one call share an index, which ties the later argument pieces to it. A call
    // without a usable index counts as 0.
    if (call["index"].get_uint64().get(chat_index) != simdjson::SUCCESS) chat_index = 0;
    auto slot = std::find_if(tool_slots.begin(), tool_slots.end(),
                             [&](const auto& entry) { return entry.first == chat_index; });
    dom::object function;
    const bool has_function = call["function"].get_object().get(function) == simdjson::SUCCESS;
    // An index not seen before starts a new item, after closing the message in progress. If a
    // message is item 0, the call with chat index 0 becomes item 1 and the slot {0, 1} is kept;
    // its next chunk finds that slot and extends item 1. The id and name are read only from the
    // first chunk.
    if (slot == tool_slots.end()) {
      if (open_message) close(out, *open_message);
      OutputItem item = call_item(tools, string_member(call, "id").value_or(""),
                                  has_function ? string_member(function, "name").value_or("") : "");
      tool_slots.emplace_back(chat_index, add_item(out, std::move(item)));
      // Adding an entry may move the vector's storage, so the iterator is taken again.
      slot = tool_slots.end() - 1;
    }
    if (!has_function) return;
    const auto arguments = string_member(function, "arguments");
    // A first chunk may carry a name with empty arguments; it has made the item, but there is no
    // delta to send.
    if (!arguments || arguments->empty()) return;
    OutputItem& item = items[slot->second];
    item.text += *arguments;
    // A custom call only gathers here, because its pieces are fragments of the JSON around the
    // input and not the input itself.
    if (item.kind == OutputItem::Kind::function_call) {
      emit(out, "response.function_call_arguments.delta",
           R"("item_id":)" + json_string(item.id) + R"(,"output_index":)" + std::to_string(slot->second) +
               R"(,"delta":)" + json_string(*arguments));
    }
  }
};

ResponsesEventWriter::ResponsesEventWriter(std::vector<ChatTool> tools) : state_(std::make_unique<State>()) {
  state_->tools = std::move(tools);
}
// Defined here, where `State` is a complete type, as the `unique_ptr` needs to destroy it. A
// moved-from writer has no state, so it may only be assigned to or destroyed.
ResponsesEventWriter::~ResponsesEventWriter() = default;
ResponsesEventWriter::ResponsesEventWriter(ResponsesEventWriter&&) noexcept = default;
ResponsesEventWriter& ResponsesEventWriter::operator=(ResponsesEventWriter&&) noexcept = default;

std::expected<std::string, Untranslatable> ResponsesEventWriter::on_chunk(std::string_view chunk_json) {
  std::string out;
  State& s = *state_;
  dom::object chunk;
  if (s.ended) return out;
  // Parsed before `start`, so a first payload that is refused leaves `started` false.
  if (s.parser.parse(chunk_json.data(), chunk_json.size()).get_object().get(chunk) != simdjson::SUCCESS) {
    return std::unexpected(Untranslatable{"chat stream: an event whose data is not a JSON object"});
  }
  // The identity must be read before `start`, which writes it into the opening snapshot. Usage is
  // read before the choices because the chunk that reports it at the end of a stream has an empty
  // choices list and returns early below.
  read_identity(chunk, s.response);
  read_usage(chunk, s.response);
  s.start(out);
  if (const auto error = stream_error(chunk)) {
    s.fail(out, *error);
    return out;
  }

  dom::array choices;
  if (chunk["choices"].get_array().get(choices) != simdjson::SUCCESS || choices.size() == 0) return out;
  dom::object choice;
  if (choices.at(0).get_object().get(choice) != simdjson::SUCCESS) return out;
  // A null reason leaves the one already seen. It is read before the delta, so a chunk with a
  // reason but no delta still counts.
  if (const auto reason = string_member(choice, "finish_reason")) s.response.finish_reason = *reason;
  dom::object delta;
  if (choice["delta"].get_object().get(delta) != simdjson::SUCCESS) return out;
  // Text goes before the calls of the same chunk, since a new call closes the open message.
  if (const auto text = string_member(delta, "content"); text && !text->empty()) s.append_text(out, *text);
  dom::array calls;
  if (delta["tool_calls"].get_array().get(calls) == simdjson::SUCCESS) {
    for (dom::element call : calls) {
      dom::object object;
      if (call.get_object().get(object) == simdjson::SUCCESS) s.on_tool_call(out, object);
    }
  }
  return out;
}

std::string ResponsesEventWriter::on_end() {
  std::string out;
  State& s = *state_;
  if (s.ended) return out;
  s.ended = true;
  s.start(out);
  // Items close in output order, and those closed earlier are skipped. A custom call is first
  // written in this loop, or in the one in `fail`.
  for (std::size_t i = 0; i < s.items.size(); ++i) s.close(out, i);
  // An answer the output limit cut short ends as incomplete.
  const bool cut_short = s.response.finish_reason == "length";
  // `response_json` makes the same "length" test, so the status it writes matches the event name
  // although "completed" is passed in both cases.
  s.emit(out, cut_short ? "response.incomplete" : "response.completed",
         R"("response":)" + response_json(s.response, "completed", s.items, true));
  return out;
}

std::string ResponsesEventWriter::on_failure(std::string_view message) {
  std::string out;
  State& s = *state_;
  // An answer that already has its closing event keeps it, and the caller gets an empty string.
  if (s.ended) return out;
  s.fail(out, R"({"code":"server_error","message":)" + json_string(message) + "}");
  return out;
}

// An empty reason stands for none, so a chunk that names an empty string does not count as a
// finish.
bool ResponsesEventWriter::finish_reason_seen() const { return !state_->response.finish_reason.empty(); }

bool ResponsesEventWriter::started() const { return state_->started; }

}  // namespace keelgard::translate
