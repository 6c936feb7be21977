/*
 * Walks a Responses body once and builds the routing view from raw pieces of it, decoding strings
 * only where their size or text is needed. RequestReader::read validates first; a Reader made for
 * that one body then takes the top-level members in the order they come. "input" leads to
 * read_item for each entry, which picks out fields with members_of and sizes them with measure.
 * Results gather in out_, and the first rejection ends the read. The last user turn is only
 * remembered on the way and turned into text after the loop.
 */
#include "dialects/responses/request_reader.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "dialects/body_parts.hpp"
#include "json/json_cursor.hpp"

namespace keelgard::dialects::responses {
namespace {

using json::JsonCursor;
using types::MessageRole;
using Kind = JsonCursor::Kind;
using Status = std::expected<void, Rejection>;

// The members of an input item (or content part) that we read, as raw JSON;
// empty when absent.
struct ItemMembers {
  // Emptiness can stand for absence because no JSON value has empty raw text: even an empty string
  // arrives as its two quotes.
  std::string_view type;
  std::string_view role;
  std::string_view content;
  std::string_view text;
  std::string_view arguments;
  std::string_view input;
  std::string_view output;
  std::string_view tools;
};

// Good for one read: the result is moved out at the end, and the conversation would otherwise grow
// on top of the previous one.
class Reader : BodyReader {
 public:
  explicit Reader(std::string_view body) : BodyReader(body) {}

  std::expected<ResponsesRequest, Rejection> read() {
    JsonCursor cursor(body_);
    if (cursor.peek() != Kind::Object) return std::unexpected(Rejection{400, "request body: expected a JSON object"});
    cursor.enter_object();
    bool seen_model = false;
    std::string key_scratch;
    std::string_view key;
    while (cursor.next_key(key, key_scratch)) {
      const std::string_view raw = cursor.skip_value();
      // Starts out as success, so members that no branch below names pass without a check.
      Status read;
      if (key == "model") {
        read = once(seen_model, "model");
        if (read) read = read_model(raw, out_.model_value, out_.view.model);
      } else if (key == "input") {
        // The stored position doubles as the "seen" flag. A second list would append its items to
        // the conversation of the first, while only one position can be kept.
        read = out_.input_value ? reject("input", "duplicate field") : read_input(raw);
      } else if (key == "instructions") {
        read = read_instructions(raw);
      } else if (key == "stream") {
        read = read_stream(raw, out_.view.stream);
      } else if (key == "previous_response_id" || key == "conversation" || key == "prompt") {
        // A null counts as not sent. This is recorded, not refused; when several members set it,
        // the last one in the body stays.
        if (kind_of(raw) != Kind::Null) out_.remote_state = std::string(key);
      } else if (key == "background") {
        // A background response is kept by the server for the client to
        // fetch later.
        if (raw == "true") out_.remote_state = std::string(key);
      }
      if (!read) return std::unexpected(std::move(read.error()));
    }
    if (cursor.broken()) return std::unexpected(Rejection{400, "request body: not valid JSON"});
    if (!seen_model) return reject("model", "field required");
    // Waiting until here means only the final user turn is decoded, however many came before it.
    if (last_user_content_) out_.view.last_user_text = text_of_content(*last_user_content_);
    return std::move(out_);
  }

 private:
  Status read_instructions(std::string_view raw) {
    switch (kind_of(raw)) {
      case Kind::Null: return {};
      case Kind::String: out_.view.pinned_size = decoded(raw).size(); return {};
      default: return reject("instructions", "expected a string");
    }
  }

  Status read_input(std::string_view raw) {
    out_.input_value = slice(raw);
    const Kind kind = kind_of(raw);
    // A bare string becomes one user item, but item_values stays empty because there is no list
    // entry to point at; input_is_text tells the two forms apart.
    if (kind == Kind::String) {
      out_.input_is_text = true;
      out_.view.conversation.push_back(intent::SizedMessage{.role = MessageRole::User, .size = decoded(raw).size()});
      last_user_content_ = raw;
      return {};
    }
    if (kind != Kind::Array) return reject("input", "expected a string or a list");
    JsonCursor cursor(raw);
    cursor.enter_array();
    for (std::size_t index = 0; cursor.next_element(); ++index) {
      const std::string_view item = cursor.skip_value();
      // read_item adds exactly one conversation item when it succeeds, so item_values and the
      // conversation stay the same length and one position works for both. The third entry is
      // reported under "input.2".
      if (auto read = read_item(item, child_path("input", index)); !read) return read;
      out_.item_values.push_back(slice(item));
    }
    return {};
  }

  // Splits an object into raw values without judging them, except that a type must be a string.
  // Unknown members are dropped and a later duplicate replaces an earlier one. Used both for input
  // items and for the parts in their content.
  std::expected<ItemMembers, Rejection> members_of(std::string_view raw, const std::string& path) {
    if (kind_of(raw) != Kind::Object) return reject(path, "expected an object");
    ItemMembers members;
    JsonCursor cursor(raw);
    cursor.enter_object();
    std::string key_scratch;
    std::string_view key;
    while (cursor.next_key(key, key_scratch)) {
      const std::string_view value = cursor.skip_value();
      if (key == "type") members.type = value;
      else if (key == "role") members.role = value;
      else if (key == "content") members.content = value;
      else if (key == "text") members.text = value;
      else if (key == "arguments") members.arguments = value;
      else if (key == "input") members.input = value;
      else if (key == "output") members.output = value;
      else if (key == "tools") members.tools = value;
    }
    if (!members.type.empty() && kind_of(members.type) != Kind::String) {
      return reject(child_path(path, "type"), "expected a string");
    }
    return members;
  }

  // The size of a string member, or of the texts of a list of parts.
  Status measure(std::string_view raw, const std::string& path, TextMeasure& measure) {
    // An absent member measures as nothing; callers that require one must check before calling, as
    // read_item does for a message's content.
    if (raw.empty()) return {};
    switch (kind_of(raw)) {
      case Kind::Null: return {};
      case Kind::String: measure.add(decoded(raw).size()); return {};
      case Kind::Array: break;
      default: return reject(path, "expected a string or a list");
    }
    JsonCursor cursor(raw);
    cursor.enter_array();
    for (std::size_t index = 0; cursor.next_element(); ++index) {
      const std::string part_path = child_path(path, index);
      auto part = members_of(cursor.skip_value(), part_path);
      if (!part) return std::unexpected(std::move(part.error()));
      if (part->text.empty()) continue;  // images, files: no text we can size
      if (kind_of(part->text) != Kind::String) return reject(child_path(part_path, "text"), "expected a string");
      // Counts the text of a part whatever its type, unlike text_of_content, which takes
      // input_text alone: size covers all the text sent, the classifier's text only what the user
      // wrote.
      measure.add(decoded(part->text).size());
    }
    return {};
  }

  Status read_item(std::string_view raw, const std::string& path) {
    auto members = members_of(raw, path);
    if (!members) return std::unexpected(std::move(members.error()));
    // The type may be left out: {"role":"user","content":"hi"} is read as a message and becomes a
    // user item with a text of 2 bytes.
    const std::string type = members->type.empty() ? "message" : std::string(decoded(members->type));
    TextMeasure size;
    // Stays in place for assistant messages, tool calls, references and types not handled below.
    MessageRole role = MessageRole::Assistant;
    if (type == "message") {
      if (members->role.empty()) return reject(child_path(path, "role"), "field required");
      if (kind_of(members->role) != Kind::String) return reject(child_path(path, "role"), "expected a string");
      const std::string role_name(decoded(members->role));
      if (role_name == "user") {
        role = MessageRole::User;
      } else if (role_name == "system" || role_name == "developer") {
        role = MessageRole::System;
      } else if (role_name != "assistant") {
        return reject(child_path(path, "role"), R"(expected "user", "assistant", "system" or "developer")");
      }
      if (members->content.empty()) return reject(child_path(path, "content"), "field required");
      if (auto read = measure(members->content, child_path(path, "content"), size); !read) return read;
      // Each user message overwrites the one before, so the last in the list remains. Tool outputs
      // do not come through here and so never count as the user's turn.
      if (role == MessageRole::User) last_user_content_ = members->content;
    } else if (type == "function_call" || type == "custom_tool_call") {
      // The model reads the call's arguments as they are.
      const std::string_view arguments = type == "function_call" ? members->arguments : members->input;
      if (auto read = measure(arguments, child_path(path, type == "function_call" ? "arguments" : "input"), size); !read)
        return read;
    } else if (type == "function_call_output" || type == "custom_tool_call_output") {
      role = MessageRole::Tool;
      if (auto read = measure(members->output, child_path(path, "output"), size); !read) return read;
    } else if (type == "additional_tools") {
      // Tools declared along the conversation stay with every attempt, and
      // the model reads their definitions as it reads instructions.
      role = MessageRole::System;
      // Measured as raw JSON, punctuation included, because the definitions are not text to
      // decode; without a "tools" member this adds 0.
      size.add(members->tools.size());
    } else if (type == "item_reference") {
      // Overwrites any state noted earlier. The item itself carries no text to size, so it joins
      // the conversation with nothing measured.
      out_.remote_state = path + " (item_reference)";
    }
    // Types not known above are kept too, as assistant items with nothing measured; leaving them
    // out would shift the positions after them against item_values.
    out_.view.conversation.push_back(intent::SizedMessage{.role = role, .size = size.total()});
    return {};
  }

  // The classifier's text of a user turn already read and checked: its
  // input_text parts joined with a line feed.
  std::string text_of_content(std::string_view raw) {
    if (kind_of(raw) == Kind::String) return std::string(decoded(raw));
    std::string text;
    // A flag and not a test for empty text, so an empty first part still gets its line feed: ""
    // and "b" give a line feed followed by "b".
    bool first = true;
    JsonCursor cursor(raw);
    cursor.enter_array();
    while (cursor.next_element()) {
      const auto part = members_of(cursor.skip_value(), {});
      // Skipped parts leave no trace: "a", an image and "b" give "a" and "b" with a single line
      // feed between them.
      if (!part || part->type.empty() || decoded(part->type) != "input_text" || part->text.empty()) continue;
      if (!first) text.push_back('\n');
      first = false;
      text.append(decoded(part->text));
    }
    return text;
  }

  std::optional<std::string_view> last_user_content_;
  ResponsesRequest out_;
};

}  // namespace

std::expected<ResponsesRequest, Rejection> RequestReader::read(std::string_view body) {
  // Has to come first: the Reader walks the body with cursors and reports on fields, leaving the
  // detailed syntax message to the validator.
  if (auto valid = validator_.validate(body); !valid)
    return std::unexpected(Rejection{400, fmt::format("request body: not valid JSON ({})", valid.error())});
  return Reader(body).read();
}

// Builds a new validator for each call, so a caller with many bodies does better to keep a
// RequestReader.
std::expected<ResponsesRequest, Rejection> read_responses_request(std::string_view body) {
  return RequestReader().read(body);
}

}  // namespace keelgard::dialects::responses
