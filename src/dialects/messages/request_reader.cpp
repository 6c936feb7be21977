/*
 * Turns a Messages body into sizes, roles and positions without building a JSON tree. The whole
 * body is validated first; a cursor then walks the top-level members, and each known one is handed
 * as raw JSON to its own method, which may open further cursors on that piece. Sizes are summed on
 * the way, while the classifier's text is put together once at the end, from the last user turn
 * that holds more than tool results. The first problem found stops the walk and is returned as the
 * rejection.
 */
#include "dialects/messages/request_reader.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "dialects/body_parts.hpp"
#include "json/json_cursor.hpp"

namespace keelgard::dialects::messages {
namespace {

using json::JsonCursor;
using types::MessageRole;
using Kind = JsonCursor::Kind;
using Status = std::expected<void, Rejection>;

// Leading blanks are skipped, so "\n <system-reminder>..." counts too. A text of blanks only is no
// reminder.
bool is_client_reminder(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && text.substr(start).starts_with("<system-reminder>");
}

// The members of a content block that we read, as raw JSON; empty when absent.
struct BlockMembers {
  // An empty view can stand for "absent" because a JSON value has at least one byte: even an empty
  // string is its two quotes.
  std::string_view type;
  std::string_view text;
  std::string_view content;
  std::string_view input;
  std::string_view thinking;
};

// Reads one body once: the record is filled member by member and moved out at the end of read(),
// so a Reader is not to be used again.
class Reader : BodyReader {
 public:
  explicit Reader(std::string_view body) : BodyReader(body) {}

  std::expected<MessagesRequest, Rejection> read() {
    JsonCursor cursor(body_);
    if (cursor.peek() != Kind::Object) return std::unexpected(Rejection{400, "request body: expected a JSON object"});
    cursor.enter_object();
    bool seen_model = false;
    bool seen_messages = false;
    bool seen_stream = false;
    bool seen_system = false;
    std::string key_scratch;
    std::string_view key;
    while (cursor.next_key(key, key_scratch)) {
      // The cursor passes the whole value before anyone looks into it, so the walk goes on
      // correctly whatever the member's own reader does with the raw bytes.
      const std::string_view raw = cursor.skip_value();
      // Starts as success, so a key that matches no branch is accepted and left as it is in the
      // client's body.
      Status read;
      if (key == "model") {
        read = once(seen_model, "model");
        if (read) read = read_model(raw, out_.model_value, out_.view.model);
      } else if (key == "messages") {
        read = once(seen_messages, "messages");
        if (read) read = read_messages(raw);
      } else if (key == "stream") {
        read = once(seen_stream, "stream");
        if (read) read = read_stream(raw, out_.view.stream);
      } else if (key == "system") {
        read = once(seen_system, "system");
        if (read) read = read_system(raw);
      }
      if (!read) return std::unexpected(std::move(read.error()));
    }
    // The loop also ends when the cursor breaks. Asked before the missing fields, or broken JSON
    // would be reported as a missing model.
    if (cursor.broken()) return std::unexpected(Rejection{400, "request body: not valid JSON"});
    if (!seen_model) return reject("model", "field required");
    if (!seen_messages) return reject("messages", "field required");
    // Done after the loop because only then is the last user turn known. Without such a turn
    // last_user_text stays unset.
    if (last_user_content_) out_.view.last_user_text = text_of_content(*last_user_content_);
    return std::move(out_);
  }

 private:
  Status read_system(std::string_view raw) {
    TextMeasure measure;
    switch (kind_of(raw)) {
      // A null system prompt is treated like an absent one and leaves the pinned size alone.
      case Kind::Null: return {};
      case Kind::String: measure.add(decoded(raw).size()); break;
      case Kind::Array: {
        if (auto read = measure_text_blocks(raw, "system", measure); !read) return read;
        break;
      }
      default: return reject("system", "expected a string or a list");
    }
    out_.view.pinned_size = measure.total();
    return {};
  }

  Status read_messages(std::string_view raw) {
    if (kind_of(raw) != Kind::Array) return reject("messages", "expected a list");
    out_.messages_value = slice(raw);
    JsonCursor cursor(raw);
    cursor.enter_array();
    for (std::size_t index = 0; cursor.next_element(); ++index) {
      const std::string_view message = cursor.skip_value();
      // read_message adds the conversation item, and the slice is added only after it succeeds, so
      // entry i of both lists is the same message. Choosing kept messages by index depends on
      // this.
      if (auto read = read_message(message, child_path("messages", index)); !read) return read;
      out_.message_values.push_back(slice(message));
    }
    return {};
  }

  Status read_message(std::string_view raw, const std::string& path) {
    if (kind_of(raw) != Kind::Object) return reject(path, "expected an object");
    JsonCursor cursor(raw);
    cursor.enter_object();
    std::string_view role_raw;
    std::string_view content_raw;
    std::string key_scratch;
    std::string_view key;
    while (cursor.next_key(key, key_scratch)) {
      const std::string_view value = cursor.skip_value();
      if (key == "role" || key == "content") {
        std::string_view& slot = key == "role" ? role_raw : content_raw;
        // A filled slot means the key came before. Refusing the second leaves no doubt about which
        // role or content was sized.
        if (!slot.empty()) return reject(child_path(path, key), "duplicate field");
        slot = value;
      }
    }
    if (role_raw.empty()) return reject(child_path(path, "role"), "field required");
    if (kind_of(role_raw) != Kind::String) return reject(child_path(path, "role"), "expected a string");
    const std::string_view role_name = decoded(role_raw);
    // Other roles are refused, "system" included: the system prompt is read from the top-level
    // member.
    if (role_name != "user" && role_name != "assistant")
      return reject(child_path(path, "role"), R"(expected "user" or "assistant")");
    const MessageRole role = role_name == "user" ? MessageRole::User : MessageRole::Assistant;
    if (content_raw.empty()) return reject(child_path(path, "content"), "field required");

    ContentFacts facts;
    if (auto read = read_content(content_raw, child_path(path, "content"), facts); !read) return read;
    const bool is_user = role == MessageRole::User;
    out_.view.conversation.push_back(intent::SizedMessage{
        .role = role, .size = facts.measure.total(), .answers_earlier = is_user && facts.has_tool_result});
    // A turn of tool results alone answers the assistant; the user's own
    // words are further back.
    const bool bare_tool_result = facts.blocks > 0 && facts.blocks == facts.tool_results;
    // Each later turn replaces the earlier, so the last one wins. With two tool results in two
    // blocks, 2 == 2 and the turn is passed over; with one tool result and one text, 2 != 1 and it
    // is taken. String content has no blocks, so it is taken as well.
    if (is_user && !bare_tool_result) last_user_content_ = content_raw;
    return {};
  }

  // Gathered for one message by read_content. For string content only the measure changes and the
  // counts stay zero.
  struct ContentFacts {
    TextMeasure measure;
    std::size_t blocks = 0;
    std::size_t tool_results = 0;
    bool has_tool_result = false;
  };

  Status read_content(std::string_view raw, const std::string& path, ContentFacts& facts) {
    const Kind kind = kind_of(raw);
    if (kind == Kind::String) {
      // Measured after decoding, so escapes count as the characters they stand for: the escape \n
      // adds one byte, not two.
      facts.measure.add(decoded(raw).size());
      return {};
    }
    if (kind != Kind::Array) return reject(path, "expected a string or a list");
    JsonCursor cursor(raw);
    cursor.enter_array();
    for (std::size_t index = 0; cursor.next_element(); ++index) {
      const std::string_view block = cursor.skip_value();
      const std::string block_path = child_path(path, index);
      auto members = block_members(block, block_path);
      if (!members) return std::unexpected(std::move(members.error()));
      // Counted for every block type, so an image beside a tool result keeps the turn from being
      // tool results alone, though it adds no size.
      ++facts.blocks;
      const std::string type(decoded(members->type));
      Status read;
      if (type == "text") {
        read = measure_text(members->text, child_path(block_path, "text"), facts.measure);
      } else if (type == "thinking") {
        // A thinking block may lack its text and then adds nothing, while a text block without
        // "text" is refused.
        if (!members->thinking.empty()) read = measure_text(members->thinking, child_path(block_path, "thinking"), facts.measure);
      } else if (type == "tool_use") {
        // The model reads the arguments as the JSON they are.
        if (!members->input.empty()) facts.measure.add(members->input.size());
      } else if (type == "tool_result") {
        ++facts.tool_results;
        facts.has_tool_result = true;
        read = measure_tool_result(members->content, child_path(block_path, "content"), facts.measure);
      }
      if (!read) return read;
    }
    return {};
  }

  // Reads the members of one block that sizes and texts depend on; the
  // others (images, cache hints, ids) are left alone.
  std::expected<BlockMembers, Rejection> block_members(std::string_view raw, const std::string& path) {
    if (kind_of(raw) != Kind::Object) return reject(path, "expected an object");
    BlockMembers members;
    JsonCursor cursor(raw);
    cursor.enter_object();
    std::string key_scratch;
    std::string_view key;
    while (cursor.next_key(key, key_scratch)) {
      const std::string_view value = cursor.skip_value();
      // A repeated key is not refused here: the later value replaces the earlier.
      if (key == "type") members.type = value;
      else if (key == "text") members.text = value;
      else if (key == "content") members.content = value;
      else if (key == "input") members.input = value;
      else if (key == "thinking") members.thinking = value;
    }
    if (members.type.empty()) return reject(child_path(path, "type"), "field required");
    if (kind_of(members.type) != Kind::String) return reject(child_path(path, "type"), "expected a string");
    return members;
  }

  Status measure_text(std::string_view raw, const std::string& path, TextMeasure& measure) {
    if (raw.empty()) return reject(path, "field required");
    if (kind_of(raw) != Kind::String) return reject(path, "expected a string");
    measure.add(decoded(raw).size());
    return {};
  }

  Status measure_tool_result(std::string_view raw, const std::string& path, TextMeasure& measure) {
    // A tool result may have no content at all; like null, it adds nothing and is no error.
    if (raw.empty()) return {};
    switch (kind_of(raw)) {
      case Kind::Null: return {};
      case Kind::String: measure.add(decoded(raw).size()); return {};
      case Kind::Array: return measure_text_blocks(raw, path, measure);
      default: return reject(path, "expected a string or a list");
    }
  }

  // A list of blocks of which the text ones count (images and documents in a
  // tool result or a system prompt carry no text we can size).
  Status measure_text_blocks(std::string_view raw, std::string_view path, TextMeasure& measure) {
    JsonCursor cursor(raw);
    cursor.enter_array();
    for (std::size_t index = 0; cursor.next_element(); ++index) {
      const std::string block_path = child_path(path, index);
      auto members = block_members(cursor.skip_value(), block_path);
      if (!members) return std::unexpected(std::move(members.error()));
      // The type is looked at only after block_members has accepted the block, so even an image
      // here must be an object with a string "type".
      if (decoded(members->type) != "text") continue;
      if (auto read = measure_text(members->text, child_path(block_path, "text"), measure); !read) return read;
    }
    return {};
  }

  // The classifier's text of a user turn already read and checked. Text
  // blocks that open with "<system-reminder>" are context the client adds to
  // every turn (Claude Code describes its environment and tools there), not
  // the user's words: classified, they would make every turn look alike.
  std::string text_of_content(std::string_view raw) {
    if (kind_of(raw) == Kind::String) return std::string(decoded(raw));
    std::string text;
    bool first = true;
    JsonCursor cursor(raw);
    cursor.enter_array();
    while (cursor.next_element()) {
      // The path is left empty because a rejection would be dropped here: read_content has checked
      // these blocks already.
      const auto members = block_members(cursor.skip_value(), {});
      if (!members || decoded(members->type) != "text") continue;
      const std::string_view block_text = decoded(members->text);
      if (is_client_reminder(block_text)) continue;
      // The newline goes before each kept block but the first. Blocks "a", a reminder and "b" give
      // "a\nb"; a turn of reminders alone gives an empty text.
      if (!first) text.push_back('\n');
      first = false;
      text.append(block_text);
    }
    return text;
  }

  // The raw JSON of the content, a view into the body and not yet decoded.
  std::optional<std::string_view> last_user_content_;
  MessagesRequest out_;
};

}  // namespace

std::expected<MessagesRequest, Rejection> RequestReader::read(std::string_view body) {
  // Must come first: the cursors opened on inner values are not asked whether they broke, so they
  // rely on the whole body being valid JSON.
  if (auto valid = validator_.validate(body); !valid)
    return std::unexpected(Rejection{400, fmt::format("request body: not valid JSON ({})", valid.error())});
  return Reader(body).read();
}

std::expected<MessagesRequest, Rejection> read_messages_request(std::string_view body) {
  // Uses a reader for this one call, so no buffers are kept for the next body as they are in a
  // worker's reader.
  return RequestReader().read(body);
}

}  // namespace keelgard::dialects::messages
