/*
 * Turns a Responses request body into a chat completions body in two stages. translate parses the
 * body and turns tools, instructions, input items and settings into pieces of finished JSON; a
 * step that refuses its input ends it with a reason naming the place. body then joins the pieces
 * for a model, with all items or a chosen few, without parsing again. Tool calls wait until then
 * as messages with an empty role, since the message they join depends on which items are sent.
 * Content, calls and call ids are escaped when made and written raw later.
 */
#include "translate/chat_request_from_responses.hpp"

#include <simdjson.h>

#include <algorithm>
#include <optional>

#include "json/json_writer.hpp"
#include "translate/json_pieces.hpp"

namespace keelgard::translate {
namespace {

namespace dom = simdjson::dom;
using Result = std::expected<ChatRequestTranslation, Untranslatable>;

std::unexpected<Untranslatable> untranslatable(std::string reason) {
  return std::unexpected(Untranslatable{std::move(reason)});
}

std::string minified(dom::element element) { return simdjson::minify(element); }

using ChatMessage = ChatMessageParts;

// Message content: text alone becomes one string, its parts joined by a line
// feed as chat reads parts; with images it stays a list of parts.
std::expected<std::string, Untranslatable> chat_content(dom::element content, std::string_view where) {
  // The result is finished JSON either way: a string starts with a quote, a list with '['.
  // add_item relies on that first character to spot images in tool output.
  std::string_view text;
  if (content.get_string().get(text) == simdjson::SUCCESS) return json_string(text);
  dom::array parts;
  if (content.get_array().get(parts) != simdjson::SUCCESS) return untranslatable(std::string(where) + ": content");

  // Both forms are built side by side, because an image may follow text parts already read. Parts
  // "a" and "b" give "a\nb"; with an image among them texts goes unused and chat_parts keeps the
  // order sent.
  std::vector<std::string> texts;
  std::vector<std::string> chat_parts;
  bool has_image = false;
  for (dom::element part_element : parts) {
    dom::object part;
    if (part_element.get_object().get(part) != simdjson::SUCCESS) return untranslatable(std::string(where) + ": part");
    const std::string_view type = string_member(part, "type").value_or("");
    if (type == "input_text" || type == "output_text" || type == "text" || type == "refusal") {
      const auto part_text = string_member(part, type == "refusal" ? "refusal" : "text");
      if (!part_text) return untranslatable(std::string(where) + ": " + std::string(type) + " without text");
      texts.emplace_back(*part_text);
      chat_parts.push_back(R"({"type":"text","text":)" + json_string(*part_text) + "}");
    } else if (type == "input_image") {
      const auto url = string_member(part, "image_url");
      if (!url) return untranslatable(std::string(where) + ": input_image without image_url");
      // The address is a plain string on the way in but an object for chat, left open here so that
      // detail can still join it before both braces close.
      std::string image = R"({"type":"image_url","image_url":{"url":)" + json_string(*url);
      if (const auto detail = string_member(part, "detail")) image += R"(,"detail":)" + json_string(*detail);
      chat_parts.push_back(image + "}}");
      has_image = true;
    } else {
      return untranslatable(std::string(where) + ": content part " + std::string(type));
    }
  }
  if (has_image) {
    std::string list = "[";
    for (std::size_t i = 0; i < chat_parts.size(); ++i) list += (i > 0 ? "," : "") + chat_parts[i];
    return list + "]";
  }
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i > 0 ? "\n" : "") + texts[i];
  return json_string(joined);
}

// The arguments are JSON text carried inside a JSON string, so they are escaped as a whole:
// {"a":1} is written as "{\"a\":1}".
std::string tool_call(std::string_view call_id, std::string_view name, std::string_view arguments) {
  return R"({"id":)" + json_string(call_id) + R"(,"type":"function","function":{"name":)" + json_string(name) +
         R"(,"arguments":)" + json_string(arguments) + "}}";
}

// Tool calls join the assistant message right before them, as chat wants the
// calls of one turn in one message.
void add_tool_calls(std::vector<ChatMessage>& messages, const std::vector<std::string>& calls) {
  // Two calls after an assistant message both land in it; after a tool or user message the first
  // call opens an assistant message without content and the second joins that one.
  if (messages.empty() || messages.back().role != "assistant") messages.push_back(ChatMessage{"assistant", {}, {}, {}});
  messages.back().tool_calls.insert(messages.back().tool_calls.end(), calls.begin(), calls.end());
}

// A call that joins whatever assistant message comes before it once the
// items sent are put together.
void add_tool_call(TranslatedItem& item, std::string call) {
  // The empty role marks a message still to be merged. body tests for it, so a message that stands
  // alone must have a role.
  item.messages.push_back(ChatMessage{{}, {}, {std::move(call)}, {}});
}

// The client's tools as chat functions, each written as JSON, with what the
// answer's translation needs to map their calls back.
struct ChatTools {
  // add_tool appends to both lists together, so equal positions describe the same tool; body fills
  // only this one.
  std::vector<std::string> written;
  std::vector<ChatTool> tools;
};

// A namespace text "Files" and a tool text "Reads one" become two paragraphs; with neither, the
// result is empty and add_tool writes no description.
std::string joined_description(std::optional<std::string_view> outer, std::optional<std::string_view> own) {
  if (outer && own) return std::string(*outer) + "\n\n" + std::string(*own);
  return std::string(outer ? *outer : own.value_or(""));
}

// One function or custom tool; `outer` is its namespace, when it has one.
std::expected<void, Untranslatable> add_tool(ChatTools& out, dom::object tool, std::string_view type,
                                             std::optional<dom::object> outer, const std::string& where) {
  const auto name = string_member(tool, "name");
  if (!name) return untranslatable(where + ": " + std::string(type) + " tool without a name");
  ChatTool declared{std::string(*name), std::string(*name), std::nullopt, type == "custom"};
  std::optional<std::string_view> outer_description;
  if (outer) {
    const auto name_space = string_member(*outer, "name");
    // Read without a test: add_tools has already refused a namespace that has no name.
    declared.name_space = std::string(*name_space);
    declared.chat_name = namespaced_chat_name(*name_space, *name);
    outer_description = string_member(*outer, "description");
  }
  // Two tools under one chat name could not be told apart in the answer.
  for (const ChatTool& known : out.tools) {
    // A plain tool fs__read and a tool read in namespace fs meet here. Tools from input items
    // share the list, so they are compared with the request's own as well.
    if (known.chat_name == declared.chat_name) {
      return untranslatable(where + ": a second tool named " + declared.chat_name);
    }
  }

  std::string function = R"({"type":"function","function":{"name":)" + json_string(declared.chat_name);
  const std::string description = joined_description(outer_description, string_member(tool, "description"));
  if (!description.empty()) function += R"(,"description":)" + json_string(description);
  if (declared.custom) {
    // A custom tool takes free text, so that text becomes the single string argument "input" of a
    // chat function. add_item wraps past custom calls the same way, and the two must agree.
    function += R"(,"parameters":{"type":"object","properties":{"input":{"type":"string"}},"required":["input"]})";
  } else {
    dom::element parameters;
    if (tool["parameters"].get(parameters) == simdjson::SUCCESS && !parameters.is_null()) {
      function += R"(,"parameters":)" + minified(parameters);
    }
    bool strict = false;
    if (tool["strict"].get_bool().get(strict) == simdjson::SUCCESS) function += strict ? R"(,"strict":true)" : "";
  }
  out.written.push_back(function + "}}");
  out.tools.push_back(std::move(declared));
  return {};
}

// Function and custom tools as chat functions, those of a namespace under
// names that carry the namespace; hosted tools are left out. `where` names
// the list ("tools", or an input item's "input.0.tools").
std::expected<void, Untranslatable> add_tools(ChatTools& out, dom::array tools, const std::string& where) {
  std::size_t index = 0;
  for (dom::element tool_element : tools) {
    // Counted before anything is skipped, so the place named in an error is the position in the
    // client's own list.
    const std::string tool_where = where + "." + std::to_string(index++);
    dom::object tool;
    if (tool_element.get_object().get(tool) != simdjson::SUCCESS) continue;
    const std::string_view type = string_member(tool, "type").value_or("");
    if (type == "function" || type == "custom") {
      if (auto added = add_tool(out, tool, type, std::nullopt, tool_where); !added) return added;
    } else if (type == "namespace") {
      if (!string_member(tool, "name")) return untranslatable(tool_where + ": namespace without a name");
      dom::array members;
      if (tool["tools"].get_array().get(members) != simdjson::SUCCESS) continue;
      std::size_t member_index = 0;
      for (dom::element member_element : members) {
        const std::string member_where = tool_where + ".tools." + std::to_string(member_index++);
        dom::object member;
        if (member_element.get_object().get(member) != simdjson::SUCCESS) continue;
        const std::string_view member_type = string_member(member, "type").value_or("");
        if (member_type != "function" && member_type != "custom") continue;
        if (auto added = add_tool(out, member, member_type, tool, member_where); !added) return added;
      }
    }
  }
  return {};
}

void write_tools(json::Writer& w, const ChatTools& tools) {
  if (tools.written.empty()) return;
  w.key("tools").begin_array();
  for (const auto& tool : tools.written) w.raw(tool);
  w.end_array();
}

// The chat function a call of the history was made to: a call made inside a
// namespace names the function the namespace's tool became.
std::string called_function(dom::object item, std::string_view name) {
  // Uses the same joining as add_tool, so a past call to read in fs names fs__read, the function
  // declared for it.
  if (const auto name_space = string_member(item, "namespace")) return namespaced_chat_name(*name_space, name);
  return std::string(name);
}

// Translates one input item by its type. The result goes to translated, but new tools also enter
// the shared list, where names are checked across the whole request. An item such as reasoning
// leaves translated empty and still succeeds.
std::expected<void, Untranslatable> add_item(TranslatedItem& translated, ChatTools& tools, dom::object item,
                                             std::size_t index) {
  auto& messages = translated.messages;
  const std::string where = "input." + std::to_string(index);
  const auto type = string_member(item, "type");
  if (!type || *type == "message") {
    const auto role = string_member(item, "role");
    if (!role) return untranslatable(where + ": message without role");
    dom::element content;
    if (item["content"].get(content) != simdjson::SUCCESS) return untranslatable(where + ": message without content");
    auto text = chat_content(content, where);
    if (!text) return std::unexpected(std::move(text.error()));
    if (*role != "user" && *role != "assistant" && *role != "system" && *role != "developer") {
      return untranslatable(where + ": role " + std::string(*role));
    }
    messages.push_back(ChatMessage{*role == "developer" ? "system" : std::string(*role), std::move(*text), {}, {}});
    return {};
  }
  if (*type == "function_call") {
    const auto call_id = string_member(item, "call_id");
    const auto name = string_member(item, "name");
    const auto arguments = string_member(item, "arguments");
    if (!call_id || !name || !arguments) return untranslatable(where + ": incomplete function_call");
    add_tool_call(translated, tool_call(*call_id, called_function(item, *name), *arguments));
    return {};
  }
  if (*type == "custom_tool_call") {
    const auto call_id = string_member(item, "call_id");
    const auto name = string_member(item, "name");
    const auto input = string_member(item, "input");
    if (!call_id || !name || !input) return untranslatable(where + ": incomplete custom_tool_call");
    // Escaped twice: the input ls first becomes {"input":"ls"}, and tool_call then quotes that
    // text as a string.
    add_tool_call(translated,
                  tool_call(*call_id, called_function(item, *name), R"({"input":)" + json_string(*input) + "}"));
    return {};
  }
  if (*type == "function_call_output" || *type == "custom_tool_call_output") {
    const auto call_id = string_member(item, "call_id");
    dom::element output;
    if (!call_id || item["output"].get(output) != simdjson::SUCCESS) {
      return untranslatable(where + ": incomplete " + std::string(*type));
    }
    auto text = chat_content(output, where);
    if (!text) return std::unexpected(std::move(text.error()));
    // A list instead of a string means chat_content met an image, and the tool message built below
    // is meant to carry text alone.
    if (text->starts_with('[')) return untranslatable(where + ": tool output with images");
    messages.push_back(ChatMessage{"tool", std::move(*text), {}, json_string(*call_id)});
    return {};
  }
  // Tools given along the conversation join the request's tools: a chat
  // request declares them all in one list.
  if (*type == "additional_tools") {
    dom::array list;
    if (item["tools"].get_array().get(list) != simdjson::SUCCESS) return untranslatable(where + ": tools");
    // Everything past this mark came from this item. The slice is copied to the item so that body
    // declares these tools only when the item is sent.
    const std::size_t before = tools.written.size();
    auto added = add_tools(tools, list, where + ".tools");
    translated.tools.assign(tools.written.begin() + static_cast<std::ptrdiff_t>(before), tools.written.end());
    return added;
  }
  // Another model's private reasoning: nothing the local model can read.
  if (*type == "reasoning") return {};
  return untranslatable(where + ": item " + std::string(*type));
}

// The role is plain text and gets escaped here; content, calls and id are already JSON, and
// passing them to string would quote them twice.
void write_message(json::Writer& w, const ChatMessage& message) {
  w.begin_object().key("role").string(message.role).key("content");
  // Absent in an assistant message that add_tool_calls opened, which then carries null.
  if (message.content) {
    w.raw(*message.content);
  } else {
    w.null();
  }
  if (!message.tool_calls.empty()) {
    w.key("tool_calls").begin_array();
    for (const auto& call : message.tool_calls) w.raw(call);
    w.end_array();
  }
  if (message.tool_call_id) w.key("tool_call_id").raw(*message.tool_call_id);
  w.end_object();
}

// "auto", "none", "required" as they are; a named function or custom tool as
// chat names a function; a hosted tool or an allowed-tools list as "auto".
using Settings = std::vector<std::pair<std::string, std::string>>;

// A string passes on whatever it says; a value that is neither string nor object adds no setting.
void add_tool_choice(Settings& out, dom::element choice) {
  std::string_view mode;
  if (choice.get_string().get(mode) == simdjson::SUCCESS) {
    out.emplace_back("tool_choice", json_string(mode));
    return;
  }
  dom::object object;
  if (choice.get_object().get(object) != simdjson::SUCCESS) return;
  const std::string_view type = string_member(object, "type").value_or("");
  const auto name = string_member(object, "name");
  // The name goes through called_function so that a choice inside a namespace matches the declared
  // chat name.
  if ((type == "function" || type == "custom") && name) {
    out.emplace_back("tool_choice",
                     R"({"type":"function","function":{"name":)" + json_string(called_function(object, *name)) + "}}");
  } else {
    out.emplace_back("tool_choice", json_string("auto"));
  }
}

// A structured output format ("text.format") as chat's "response_format";
// plain text needs none.
void add_response_format(Settings& out, dom::object text) {
  dom::object format;
  if (text["format"].get_object().get(format) != simdjson::SUCCESS) return;
  const std::string_view type = string_member(format, "type").value_or("");
  if (type == "json_object") {
    out.emplace_back("response_format", R"({"type":"json_object"})");
  } else if (type == "json_schema") {
    // These members sit directly in the format on the way in and move one level down for chat.
    // Absent ones are skipped, and a length above 1 means something already follows the opening
    // brace, so a comma is due.
    std::string schema = "{";
    for (const std::string_view key : {"name", "description", "schema", "strict"}) {
      dom::element value;
      if (format[key].get(value) != simdjson::SUCCESS) continue;
      if (schema.size() > 1) schema += ",";
      schema += json_string(key) + ":" + minified(value);
    }
    out.emplace_back("response_format", R"({"type":"json_schema","json_schema":)" + schema + "}}");
  }
}

}  // namespace

// Joins the parts with two underscores: fs and read give fs__read. Declared tools, tool choices
// and past calls all get their namespaced names here, which keeps them in step.
std::string namespaced_chat_name(std::string_view name_space, std::string_view name) {
  std::string chat_name(name_space);
  chat_name += "__";
  chat_name += name;
  return chat_name;
}

// Holds simdjson's parser behind a pointer. The constructor, destructor and moves are defined
// below it because they need the complete type.
struct ChatTranslator::Parser {
  dom::parser parser;
};

ChatTranslator::ChatTranslator() : parser_(std::make_unique<Parser>()) {}
ChatTranslator::~ChatTranslator() = default;
ChatTranslator::ChatTranslator(ChatTranslator&&) noexcept = default;
ChatTranslator& ChatTranslator::operator=(ChatTranslator&&) noexcept = default;

// Elements read below point into the parser's buffers and stay valid only until its next parse, so
// what the translation keeps is copied or written out. One translator must therefore not run two
// translations at once.
std::expected<ChatTranslation, Untranslatable> ChatTranslator::translate(std::string_view responses_body) {
  ++parses_;
  dom::object request;
  if (parser_->parser.parse(responses_body.data(), responses_body.size()).get_object().get(request) !=
      simdjson::SUCCESS) {
    return untranslatable("body: not a JSON object");
  }
  if (request["previous_response_id"].error() == simdjson::SUCCESS && !request["previous_response_id"].is_null()) {
    return untranslatable("previous_response_id: state only the remote side has");
  }

  ChatTranslation translation;
  ChatTools tools;
  dom::array tool_list;
  if (request["tools"].get_array().get(tool_list) == simdjson::SUCCESS) {
    if (auto added = add_tools(tools, tool_list, "tools"); !added) return std::unexpected(std::move(added.error()));
  }
  // Copied before the items are read, so it holds just the request's own tools; later additions
  // stay with their items.
  translation.tools = tools.written;

  if (const auto instructions = string_member(request, "instructions")) translation.instructions = json_string(*instructions);
  dom::element input;
  if (request["input"].get(input) != simdjson::SUCCESS) return untranslatable("input: missing");
  std::string_view input_text;
  dom::array items;
  if (input.get_string().get(input_text) == simdjson::SUCCESS) {
    translation.items.push_back(TranslatedItem{{ChatMessage{"user", json_string(input_text), {}, {}}}, {}});
  } else if (input.get_array().get(items) == simdjson::SUCCESS) {
    std::size_t index = 0;
    for (dom::element item_element : items) {
      dom::object item;
      if (item_element.get_object().get(item) != simdjson::SUCCESS) {
        return untranslatable("input." + std::to_string(index) + ": not an object");
      }
      // Each element gets an entry, even one that yields nothing, so positions in items equal
      // positions in the input and body can select by them. The reference is good only until the
      // next emplace_back.
      TranslatedItem& translated = translation.items.emplace_back();
      if (auto added = add_item(translated, tools, item, index); !added) {
        return std::unexpected(std::move(added.error()));
      }
      ++index;
    }
  } else {
    return untranslatable("input: neither text nor a list of items");
  }
  // Moved once the items are done, since add_tool compares names against this list. It includes
  // the tools that items brought.
  translation.chat_tools = std::move(tools.tools);

  Settings& settings = translation.settings;
  dom::element choice;
  if (request["tool_choice"].get(choice) == simdjson::SUCCESS) add_tool_choice(settings, choice);
  bool parallel = false;
  // An explicit false is passed on as well; a missing or non-boolean value is left out.
  if (request["parallel_tool_calls"].get_bool().get(parallel) == simdjson::SUCCESS) {
    settings.emplace_back("parallel_tool_calls", parallel ? "true" : "false");
  }
  dom::element number;
  if (request["max_output_tokens"].get(number) == simdjson::SUCCESS && number.is_number()) {
    settings.emplace_back("max_tokens", minified(number));
  }
  for (const std::string_view key : {"temperature", "top_p"}) {
    if (request[key].get(number) == simdjson::SUCCESS && number.is_number()) settings.emplace_back(key, minified(number));
  }
  dom::object text;
  if (request["text"].get_object().get(text) == simdjson::SUCCESS) add_response_format(settings, text);
  bool stream = false;
  // Streamed chat answers report token usage only on request, so the option goes along with the
  // stream.
  if (request["stream"].get_bool().get(stream) == simdjson::SUCCESS && stream) {
    settings.emplace_back("stream", "true");
    settings.emplace_back("stream_options", R"({"include_usage":true})");
  }
  return translation;
}

// The positions in kept also set the order: one out of range is skipped, one given twice is sent
// twice, and null sends everything. The translation stays unchanged, so this can be called again
// with another model or choice.
std::string ChatTranslation::body(std::string_view model, const std::vector<std::size_t>* kept) const {
  std::vector<const TranslatedItem*> sent;
  if (kept) {
    for (const std::size_t i : *kept) {
      if (i < items.size()) sent.push_back(&items[i]);
    }
  } else {
    for (const auto& item : items) sent.push_back(&item);
  }

  std::vector<ChatMessage> messages;
  if (instructions) messages.push_back(ChatMessage{"system", *instructions, {}, {}});
  for (const TranslatedItem* item : sent) {
    for (const ChatMessage& message : item->messages) {
      // Merged against what has been put in so far: if kept drops the assistant message before a
      // call, the call joins the message now last when that is an assistant's, or else opens a new
      // one.
      if (message.role.empty()) {
        add_tool_calls(messages, message.tool_calls);
      } else {
        messages.push_back(message);
      }
    }
  }

  std::string body;
  json::Writer w(body);
  w.begin_object().key("model").string(model).key("messages").begin_array();
  for (const auto& message : messages) write_message(w, message);
  w.end_array();
  // The request's tools come first, then those of the sent items in order; leaving an item out
  // leaves its tools out of the body too.
  ChatTools written{tools, {}};
  for (const TranslatedItem* item : sent) written.written.insert(written.written.end(), item->tools.begin(), item->tools.end());
  write_tools(w, written);
  // Values are finished JSON, so "true" is written as the literal and not as a string.
  for (const auto& [key, value] : settings) w.key(key).raw(value);
  w.end_object();
  return body;
}

std::expected<ChatRequestTranslation, Untranslatable> chat_request_from_responses(std::string_view responses_body,
                                                                                   std::string_view model) {
  // The translator and its parser are gone after this statement, so the translation may hold no
  // view into the parsed body.
  auto translation = ChatTranslator().translate(responses_body);
  if (!translation) return std::unexpected(std::move(translation.error()));
  return ChatRequestTranslation{translation->body(model), std::move(translation->chat_tools)};
}

}  // namespace keelgard::translate
