/*
 * Reads a chat-completion body by recursive descent from a JSON cursor straight into the request
 * model. ChatRequestReader::read first tries one pass that checks the grammar as it goes, and when
 * that does not succeed it validates the whole text and reads it a second time. Reader methods
 * each consume one value; a failure carries the path of that value, which PathScope keeps in step
 * with the nesting. As messages are read, VerbatimCheck decides which of them can be kept as views
 * of their original bytes in MessageSources.
 */
#include "dialects/chat/request_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json_writer.hpp"
#include "json/json_cursor.hpp"

namespace keelgard::dialects::chat {

using json::JsonCursor;
namespace {

using Kind = JsonCursor::Kind;

constexpr std::string_view kSyntaxSentence = "Failed to parse the request body as JSON: ";
constexpr std::string_view kDataSentence = "Failed to deserialize the JSON body into the target type: ";
// Content and tool choice take more than one JSON shape, so a mismatch gets one fixed sentence at
// the path of the whole value and does not say what was wrong inside it.
constexpr std::string_view kUntaggedContent = "data did not match any variant of untagged enum MessageContent";
constexpr std::string_view kUntaggedToolChoice = "data did not match any variant of untagged enum ToolChoice";
// Values quoted back in an error are cut here, so a hostile body cannot make
// the answer as large as itself.
constexpr std::size_t kQuotedValueLimit = 64;
// Past this many extra keys in one object, duplicates are found through an index.
constexpr std::size_t kLinearExtraLookup = 8;
// Half an ulp above the largest float: anything at or beyond rounds to infinity.
constexpr double kFloat32Overflow = 0x1.ffffffp+127;

// A refusal of JSON that does not fit the model. The path is rendered to text when the failure is
// made, because the scopes that built it unwind as the status travels up.
struct DataError {
  std::string path;
  std::string reason;
};
using Status = std::expected<void, DataError>;

// The result can be shorter than the limit: when byte 64 is the second byte of a two-byte
// character, the cut moves back to 63 and the character is left out whole.
std::string_view shorten(std::string_view text) {
  if (text.size() <= kQuotedValueLimit) return text;
  std::size_t cut = kQuotedValueLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // keep whole characters
  return text.substr(0, cut);
}

// Judged by spelling and not by value: 1e3 and 5.0 both count as floating point.
bool is_float_token(std::string_view token) { return token.find_first_of(".eE") != std::string_view::npos; }

// Where a value sits inside the body: messages[0].content.
class Path {
 public:
  // The model nests a handful of levels deep: room for them at once rather
  // than growing into it.
  Path() { segments_.reserve(8); }
  void push(std::string_view key) { segments_.push_back({key, 0, false}); }
  void push(std::size_t index) { segments_.push_back({{}, index, true}); }
  void pop() { segments_.pop_back(); }

  std::string str() const {
    std::string out;
    for (const auto& segment : segments_) {
      if (segment.is_index) {
        fmt::format_to(std::back_inserter(out), "[{}]", segment.index);
        continue;
      }
      if (!out.empty()) out.push_back('.');
      out.append(segment.key);
    }
    return out;
  }

 private:
  struct Segment {
    std::string_view key;  // always one of the model's own field names
    std::size_t index;
    bool is_index;
  };
  std::vector<Segment> segments_;
};

// Pushes one segment and pops it on every way out, so an early return leaves the path balanced. A
// failure has to be made while the scope is alive, or its last segment is missing from the
// message.
class PathScope {
 public:
  template <class Segment>
  PathScope(Path& path, Segment segment) : path_(path) {
    path_.push(segment);
  }
  ~PathScope() { path_.pop(); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  Path& path_;
};

// Which modelled fields of one object have been seen.
class FieldSet {
 public:
  // Asking also records, so ask once per occurrence of a key and use has() for a plain look. The
  // bit is a shift within a 32-bit word and must stay below 32.
  bool first_time(unsigned bit) {
    const bool first = (bits_ & (1U << bit)) == 0;
    bits_ |= 1U << bit;
    return first;
  }
  bool has(unsigned bit) const { return (bits_ & (1U << bit)) != 0; }

 private:
  std::uint32_t bits_ = 0;
};

// Keys the model does not define, in arrival order. A key given twice keeps
// its first place and its last value, as a map would.
class ExtraCollector {
 public:
  explicit ExtraCollector(ExtraFields& fields) : fields_(fields) {}

  // False when the key was there already (its value is replaced).
  bool add(std::string_view key, std::string_view raw) {
    if (auto* existing = find(key)) {
      existing->value.text.assign(raw);
      return false;
    }
    fields_.push_back(ExtraField{std::string(key), RawJson{std::string(raw)}});
    // The ninth distinct key builds the index over all fields so far; from then on each new key
    // adds its own entry. An empty index therefore means that the linear search is still in use.
    if (!index_.empty() || fields_.size() > kLinearExtraLookup) rebuild_or_extend_index();
    return true;
  }

 private:
  // The pointer goes into the vector and is good only until the next key is added.
  ExtraField* find(std::string_view key) {
    if (index_.empty()) {
      for (auto& field : fields_) {
        if (field.key == key) return &field;
      }
      return nullptr;
    }
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &fields_[it->second];
  }

  void rebuild_or_extend_index() {
    if (index_.empty()) {
      for (std::size_t i = 0; i < fields_.size(); ++i) index_.emplace(fields_[i].key, i);
    } else {
      index_.emplace(fields_.back().key, fields_.size() - 1);
    }
  }

  ExtraFields& fields_;
  // Holds positions rather than pointers, since the vector moves its elements as it grows.
  std::unordered_map<std::string, std::size_t> index_;
};

// Whether one message, as it is read, would be written back as the very
// bytes it came in: its keys in the writer's order, none escaped, no nulls,
// every string escaped as the writer escapes it, no white space, nothing the
// reader drops (content parts and tool calls keep only what is modelled, so
// they are always written out).
class VerbatimCheck {
 public:
  // The writer's order: role, content, name, tool_call_id, then extra keys.
  enum Rank : int { kRole, kContent, kName, kToolCallId, kToolCalls, kExtra };

  // Ranks have to rise strictly, except that extra keys may follow one another. Role, content,
  // name passes; content before role, or a second role, ends it. Once lost, the verdict does not
  // come back.
  void key(Rank rank, bool escaped) {
    if (escaped || rank < last_ || (rank == last_ && rank != kExtra)) holds_ = false;
    last_ = rank;
  }
  // A string value as the cursor last read it. Without escapes it is written
  // back as it is: valid JSON holds no bare quote or control byte.
  void string(const JsonCursor& cursor) {
    // Looks at the cursor's most recent string, so it has to be called right after the value is
    // read and before the next key is.
    if (holds_ && cursor.last_string_escaped() && !json::escapes_as_written(cursor.last_string_body())) holds_ = false;
  }
  void fail() { holds_ = false; }
  bool holds() const { return holds_; }

 private:
  // Below kRole, so whichever key comes first is accepted by the order test.
  int last_ = -1;
  bool holds_ = true;
};

// Methods returning Status word their own failure; those returning bool leave the wording to the
// caller. After a failure the cursor stays where reading stopped, so callers return at once
// instead of reading on.
class Reader {
 public:
  // With null sources the messages are read just the same, but no views of their bytes are kept.
  explicit Reader(std::string_view text, MessageSources* sources = nullptr,
                  JsonCursor::Grammar grammar = JsonCursor::Grammar::Trusted)
      : cursor_(text, grammar), sources_(sources) {}

  Status read_request(ChatCompletionRequest& out);
  Status read_image_url(ImageUrl& out);
  bool broken() const { return cursor_.broken(); }
  bool at_end() { return cursor_.at_end(); }

 private:
  std::unexpected<DataError> fail(std::string reason) const {
    return std::unexpected(DataError{path_.str(), std::move(reason)});
  }
  std::unexpected<DataError> invalid_type(std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe_value(), expected));
  }
  std::unexpected<DataError> duplicate(std::string_view field) const {
    return fail(fmt::format("duplicate field `{}`", field));
  }
  std::unexpected<DataError> missing(std::string_view field) const {
    return fail(fmt::format("missing field `{}`", field));
  }

  // The value at the cursor in the words of an invalid-type message.
  std::string describe_value() {
    // Only peeks, so the offending value is still unread and its raw token can be quoted in the
    // message.
    switch (cursor_.peek()) {
      case Kind::Object: return "map";
      case Kind::Array: return "sequence";
      case Kind::Null: return "null";
      case Kind::Boolean: return fmt::format("boolean `{}`", cursor_.peek_value());
      case Kind::String: {
        const std::string_view raw = cursor_.peek_value();
        const std::string_view shown = shorten(raw);
        // A token that was cut has lost its closing quote, so the dots bring one along.
        return fmt::format("string {}{}", shown, shown.size() < raw.size() ? "...\"" : "");
      }
      case Kind::Number: {
        const std::string_view token = cursor_.peek_value();
        return fmt::format("{} `{}`", is_float_token(token) ? "floating point" : "integer", shorten(token));
      }
      case Kind::End: break;
    }
    return "end of input";
  }

  // A modelled field: refuses a second occurrence, then reads the value with
  // the field's name on the path.
  template <class ReadValue>
  Status field(FieldSet& seen, unsigned bit, std::string_view name, ReadValue&& read_value) {
    // Checked before the name goes on the path: the path then names the enclosing object and the
    // message names the field, as in "messages[0]: duplicate field `role`".
    if (!seen.first_time(bit)) return duplicate(name);
    PathScope scope(path_, name);
    return read_value();
  }

  // Null and absence both mean "no value".
  template <class T, class ReadValue>
  Status optional(std::optional<T>& out, ReadValue&& read_value) {
    if (cursor_.peek() == Kind::Null) {
      cursor_.read_null();
      out.reset();
      return {};
    }
    // Read into a local first, so a value that fails halfway leaves `out` as it was.
    T value{};
    if (auto status = read_value(value); !status) return status;
    out = std::move(value);
    return {};
  }

  template <class T, class ReadElement>
  Status list(std::vector<T>& out, ReadElement&& read_element) {
    if (cursor_.peek() != Kind::Array) return invalid_type("a sequence");
    cursor_.enter_array();
    // Each element gets its own scope, so a fault in the third message is reported under
    // messages[2]. Elements are appended to whatever `out` already holds.
    for (std::size_t index = 0; cursor_.next_element(); ++index) {
      PathScope scope(path_, index);
      T value{};
      if (auto status = read_element(value); !status) return status;
      out.push_back(std::move(value));
    }
    return {};
  }

  Status string(std::string& out) {
    if (cursor_.peek() != Kind::String) return invalid_type("a string");
    cursor_.read_string(out);
    return {};
  }

  Status boolean(bool& out) {
    if (cursor_.peek() != Kind::Boolean) return invalid_type("a boolean");
    out = cursor_.read_boolean();
    return {};
  }

  Status float32(float& out);
  Status uint32(std::uint32_t& out);
  Status role(MessageRole& out);
  Status message(ChatMessage& out);
  Status content(MessageContent& out);
  bool parts(MessageContent::Parts& out);
  bool part(ContentPart& out);
  Status tool(Tool& out);
  Status tool_function(ToolFunction& out);
  Status tool_call(ToolCall& out);
  Status tool_call_function(ToolCallFunction& out);
  Status tool_choice(ToolChoice& out);
  bool tool_choice_object(ToolChoiceObject& out);
  Status stream_options(StreamOptions& out);

  JsonCursor cursor_;
  Path path_;
  // Shared by all the objects this reader enters. A key view may point into it, so the view holds
  // only until the next key is read.
  std::string key_scratch_;
  MessageSources* sources_;
};

// Accepts any JSON number, integers included. The token is only peeked until the range is known,
// so that a refusal can quote it. A finite double can still be too large: 1e39 is refused, while
// 3.4028235e38 lies below the limit and becomes the largest float.
Status Reader::float32(float& out) {
  if (cursor_.peek() != Kind::Number) return invalid_type("f32");
  const std::string_view token = cursor_.peek_value();
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Validation already refused magnitudes beyond double, so this is underflow.
    value = token.starts_with('-') ? -0.0 : 0.0;
  }
  // Read as double, then narrowed: the single-precision value nearest to the double.
  if (std::fabs(value) >= kFloat32Overflow) return fail(fmt::format("invalid value: floating point `{}`, expected f32", shorten(token)));
  cursor_.read_number();
  out = static_cast<float>(value);
  return {};
}

Status Reader::uint32(std::uint32_t& out) {
  if (cursor_.peek() != Kind::Number) return invalid_type("u32");
  const std::string_view token = cursor_.peek_value();
  // A fraction or exponent is a type error even when the value is whole, so 16.0 and 1e2 are both
  // refused.
  if (is_float_token(token)) return invalid_type("u32");
  const bool negative = token.starts_with('-');
  const std::string_view digits = negative ? token.substr(1) : token;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The digits are read without their sign, so -0 passes as 0 and -1 does not. 4294967295 is the
  // largest value accepted; a number too long for 64 bits fails through `error`.
  const bool fits = error == std::errc() && value <= std::numeric_limits<std::uint32_t>::max() && (!negative || value == 0);
  if (!fits) return fail(fmt::format("invalid value: integer `{}`, expected u32", shorten(token)));
  cursor_.read_number();
  out = static_cast<std::uint32_t>(value);
  return {};
}

Status Reader::role(MessageRole& out) {
  if (cursor_.peek() != Kind::String) return invalid_type("enum MessageRole");
  // Decoded before it is compared, so a role spelled with JSON escapes still matches. The
  // comparison is case-sensitive: "User" is refused.
  std::string name;
  cursor_.read_string(name);
  static constexpr std::pair<std::string_view, MessageRole> kRoles[] = {
      {"system", MessageRole::System},
      {"user", MessageRole::User},
      {"assistant", MessageRole::Assistant},
      {"tool", MessageRole::Tool},
  };
  for (const auto& [text, value] : kRoles) {
    if (name == text) {
      out = value;
      return {};
    }
  }
  return fail(fmt::format("unknown variant `{}`, expected one of `system`, `user`, `assistant`, `tool`", shorten(name)));
}

// Keys may come in any order, and the first faulty field ends the read. Required fields are
// checked only once the object is finished, so a bad temperature is reported ahead of a missing
// model, and a missing model ahead of missing messages.
Status Reader::read_request(ChatCompletionRequest& out) {
  if (cursor_.peek() != Kind::Object) return invalid_type("struct ChatCompletionRequest");
  enum : unsigned { kModel, kMessages, kTemperature, kTopP, kMaxTokens, kStream, kStreamOptions, kTools, kToolChoice, kStop };
  FieldSet seen;
  ExtraCollector extra(out.extra);
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    Status status;
    if (key == "model") {
      status = field(seen, kModel, "model", [&] { return string(out.model); });
    } else if (key == "messages") {
      status = field(seen, kMessages, "messages", [&] {
        out.messages.clear();
        // Emptied together with the messages, so that both lists start level and entry i of one
        // belongs to entry i of the other.
        if (sources_) sources_->messages.clear();
        return list(out.messages, [&](ChatMessage& m) { return message(m); });
      });
    } else if (key == "temperature") {
      status = field(seen, kTemperature, "temperature",
                     [&] { return optional(out.temperature, [&](float& v) { return float32(v); }); });
    } else if (key == "top_p") {
      status = field(seen, kTopP, "top_p", [&] { return optional(out.top_p, [&](float& v) { return float32(v); }); });
    } else if (key == "max_tokens") {
      status = field(seen, kMaxTokens, "max_tokens",
                     [&] { return optional(out.max_tokens, [&](std::uint32_t& v) { return uint32(v); }); });
    } else if (key == "stream") {
      status = field(seen, kStream, "stream", [&] { return optional(out.stream, [&](bool& v) { return boolean(v); }); });
    } else if (key == "stream_options") {
      status = field(seen, kStreamOptions, "stream_options",
                     [&] { return optional(out.stream_options, [&](StreamOptions& v) { return stream_options(v); }); });
    } else if (key == "tools") {
      status = field(seen, kTools, "tools", [&] {
        return optional(out.tools, [&](std::vector<Tool>& v) { return list(v, [&](Tool& t) { return tool(t); }); });
      });
    } else if (key == "tool_choice") {
      status = field(seen, kToolChoice, "tool_choice",
                     [&] { return optional(out.tool_choice, [&](ToolChoice& v) { return tool_choice(v); }); });
    } else if (key == "stop") {
      status = field(seen, kStop, "stop", [&] {
        return optional(out.stop, [&](std::vector<std::string>& v) {
          return list(v, [&](std::string& s) { return string(s); });
        });
      });
    } else {
      const std::string owned_key(key);  // the scratch buffer may hold it
      // A repeated unknown key is no error, unlike a repeated modelled one: the later value
      // replaces the earlier, and the result of add() is not needed.
      extra.add(owned_key, cursor_.skip_value());
    }
    if (!status) return status;
  }
  if (!seen.has(kModel)) return missing("model");
  if (!seen.has(kMessages)) return missing("messages");
  return {};
}

// Reads one message and at the same time judges whether its bytes can be handed on as they came.
// The two results are separate: a message that fails the verbatim test is still a good message and
// is merely written out again later.
Status Reader::message(ChatMessage& out) {
  if (cursor_.peek() != Kind::Object) return invalid_type("struct ChatMessage");
  enum : unsigned { kRole, kContent, kName, kToolCallId, kToolCalls };
  FieldSet seen;
  ExtraCollector extra(out.extra);
  VerbatimCheck verbatim;
  // Both marks are taken before the object is entered. The slice kept below runs from this
  // position to the cursor after the last key, and any white space counted from here on means that
  // the message is not compact.
  const std::size_t start = cursor_.position();
  const std::size_t whitespace_before = cursor_.whitespace_skipped();
  // A string value read just now: the writer writes it back as it came, and
  // null (absence) is not written at all.
  const auto string_as_sent = [&](const std::optional<std::string>& value) {
    if (value) verbatim.string(cursor_);
    else verbatim.fail();
  };
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    Status status;
    // Taken before the value is read, because a content list or a tool call leads the cursor
    // through further keys.
    const bool escaped_key = cursor_.last_key_escaped();
    if (key == "role") {
      verbatim.key(VerbatimCheck::kRole, escaped_key);
      status = field(seen, kRole, "role", [&] { return role(out.role); });
      // Runs before the status is tested. After a failed read the verdict no longer matters, since
      // the return below comes before anything is stored.
      verbatim.string(cursor_);
    } else if (key == "content") {
      verbatim.key(VerbatimCheck::kContent, escaped_key);
      status = field(seen, kContent, "content", [&] { return content(out.content); });
      if (std::holds_alternative<MessageContent::Text>(out.content.value)) verbatim.string(cursor_);
      else verbatim.fail();
    } else if (key == "name") {
      verbatim.key(VerbatimCheck::kName, escaped_key);
      status = field(seen, kName, "name", [&] { return optional(out.name, [&](std::string& v) { return string(v); }); });
      string_as_sent(out.name);
    } else if (key == "tool_call_id") {
      verbatim.key(VerbatimCheck::kToolCallId, escaped_key);
      status = field(seen, kToolCallId, "tool_call_id",
                     [&] { return optional(out.tool_call_id, [&](std::string& v) { return string(v); }); });
      string_as_sent(out.tool_call_id);
    } else if (key == "tool_calls") {
      // Even a null here rules out the original bytes, so the order of the key need not be looked
      // at.
      verbatim.fail();
      status = field(seen, kToolCalls, "tool_calls", [&] {
        return optional(out.tool_calls,
                        [&](std::vector<ToolCall>& v) { return list(v, [&](ToolCall& c) { return tool_call(c); }); });
      });
    } else {
      verbatim.key(VerbatimCheck::kExtra, escaped_key);
      const std::string owned_key(key);
      // A key sent twice is held once, so writing the message again would not give back the bytes
      // that came in.
      if (!extra.add(owned_key, cursor_.skip_value())) verbatim.fail();
    }
    if (!status) return status;
  }
  if (sources_) {
    const bool compact = cursor_.whitespace_skipped() == whitespace_before;
    // An entry is pushed whether or not the bytes can be kept, or the indexes would drift from the
    // request's messages. {"role":"user","content":"hi"} is kept as a view; with a space after a
    // colon it gets an empty one.
    sources_->messages.push_back(verbatim.holds() && compact && !cursor_.broken()
                                     ? cursor_.text().substr(start, cursor_.position() - start)
                                     : std::string_view());
  }
  if (!seen.has(kRole)) return missing("role");
  if (!seen.has(kContent)) {
    // A message without content is refused like one whose content is null.
    PathScope scope(path_, "content");
    return fail(std::string(kUntaggedContent));
  }
  return {};
}

// Null and any other kind fall through to the same refusal as a faulty list.
Status Reader::content(MessageContent& out) {
  switch (cursor_.peek()) {
    case Kind::String: {
      std::string text;
      cursor_.read_string(text);
      out.value = std::move(text);
      return {};
    }
    case Kind::Array: {
      MessageContent::Parts list;
      // Leaves the switch for the common failure, so the path ends at content and does not name
      // the part at fault.
      if (!parts(list)) break;
      out.value = std::move(list);
      return {};
    }
    default: break;
  }
  return fail(std::string(kUntaggedContent));
}

// Puts no index on the path, since the caller refuses the list as a whole. An empty list reads
// successfully.
bool Reader::parts(MessageContent::Parts& out) {
  cursor_.enter_array();
  while (cursor_.next_element()) {
    ContentPart value;
    if (!part(value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

// A part is tagged by "type", which may come after the other keys: those are
// kept as text until the tag is known, then read for that variant only.
bool Reader::part(ContentPart& out) {
  if (cursor_.peek() != Kind::Object) return false;
  std::optional<std::string> type;
  std::optional<std::string> text;
  std::string_view deferred_text;
  std::string_view deferred_image;
  bool has_text = false;
  bool has_image = false;
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    if (key == "type") {
      // A second tag is refused, and so is one that is not a string.
      if (type || cursor_.peek() != Kind::String) return false;
      type.emplace();
      cursor_.read_string(*type);
    } else if (key == "text") {
      if (has_text) return false;
      has_text = true;
      // False both for another tag and while no tag has been seen. The value is then set aside
      // unchecked, so an image part that also carries "text": 5 is still accepted.
      if (type == "text") {
        if (cursor_.peek() != Kind::String) return false;
        text.emplace();
        cursor_.read_string(*text);
      } else {
        deferred_text = cursor_.skip_value();
      }
    } else if (key == "image_url") {
      if (has_image) return false;
      has_image = true;
      // Set aside even when the tag is already known, so a text part may carry an image_url of any
      // shape.
      deferred_image = cursor_.skip_value();
    } else {
      cursor_.skip_value();
    }
  }
  if (type == "text") {
    if (!has_text) return false;
    // Still unset when the text came before the tag, as in {"text":"hi","type":"text"}. Its raw
    // value is read now, through a cursor of its own.
    if (!text) {
      JsonCursor deferred(deferred_text);
      if (deferred.peek() != Kind::String) return false;
      text.emplace();
      deferred.read_string(*text);
    }
    out.value = ContentPart::Text{std::move(*text)};
    return true;
  }
  if (type == "image_url") {
    if (!has_image) return false;
    ImageUrl image;
    // This reader starts with an empty path and no sources. Its error is dropped, because a faulty
    // part is reported as faulty content.
    Reader deferred(deferred_image);
    if (!deferred.read_image_url(image)) return false;
    out.value = ContentPart::ImageUrl{std::move(image)};
    return true;
  }
  // A part with no tag or an unknown one ends here, which refuses the whole content.
  return false;
}

Status Reader::read_image_url(ImageUrl& out) {
  if (cursor_.peek() != Kind::Object) return invalid_type("struct ImageUrl");
  enum : unsigned { kUrl, kDetail };
  FieldSet seen;
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    Status status;
    if (key == "url") {
      status = field(seen, kUrl, "url", [&] { return string(out.url); });
    } else if (key == "detail") {
      status = field(seen, kDetail, "detail", [&] { return optional(out.detail, [&](std::string& v) { return string(v); }); });
    } else {
      // Dropped: unlike a message, an image has no place for extra fields. This is one reason why
      // content lists are not kept as original bytes.
      cursor_.skip_value();
    }
    if (!status) return status;
  }
  if (!seen.has(kUrl)) return missing("url");
  return {};
}

// The type may be any string; only its presence and kind are checked. Unknown keys of a tool are
// skipped and do not reach the model.
Status Reader::tool(Tool& out) {
  if (cursor_.peek() != Kind::Object) return invalid_type("struct Tool");
  enum : unsigned { kType, kFunction };
  FieldSet seen;
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    Status status;
    if (key == "type") {
      status = field(seen, kType, "type", [&] { return string(out.type); });
    } else if (key == "function") {
      status = field(seen, kFunction, "function", [&] { return tool_function(out.function); });
    } else {
      cursor_.skip_value();
    }
    if (!status) return status;
  }
  if (!seen.has(kType)) return missing("type");
  if (!seen.has(kFunction)) return missing("function");
  return {};
}

// All three fields are required. The description has to be a string, so null is refused there,
// while parameters takes a value of any kind.
Status Reader::tool_function(ToolFunction& out) {
  if (cursor_.peek() != Kind::Object) return invalid_type("struct ToolFunction");
  enum : unsigned { kName, kDescription, kParameters };
  FieldSet seen;
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    Status status;
    if (key == "name") {
      status = field(seen, kName, "name", [&] { return string(out.name); });
    } else if (key == "description") {
      status = field(seen, kDescription, "description", [&] { return string(out.description); });
    } else if (key == "parameters") {
      status = field(seen, kParameters, "parameters", [&]() -> Status {
        // Copied as text, so it does not depend on the body. An explicit null is stored as the
        // text null and counts as present.
        out.parameters.text.assign(cursor_.skip_value());
        return {};
      });
    } else {
      cursor_.skip_value();
    }
    if (!status) return status;
  }
  if (!seen.has(kName)) return missing("name");
  if (!seen.has(kDescription)) return missing("description");
  if (!seen.has(kParameters)) return missing("parameters");
  return {};
}

// Scopes opened by the callers give a fault here its full path, for instance
// "messages[1].tool_calls[0].id: invalid type: null, expected a string".
Status Reader::tool_call(ToolCall& out) {
  if (cursor_.peek() != Kind::Object) return invalid_type("struct ToolCall");
  enum : unsigned { kId, kType, kFunction };
  FieldSet seen;
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    Status status;
    if (key == "id") {
      status = field(seen, kId, "id", [&] { return string(out.id); });
    } else if (key == "type") {
      status = field(seen, kType, "type", [&] { return string(out.type); });
    } else if (key == "function") {
      status = field(seen, kFunction, "function", [&] { return tool_call_function(out.function); });
    } else {
      cursor_.skip_value();
    }
    if (!status) return status;
  }
  if (!seen.has(kId)) return missing("id");
  if (!seen.has(kType)) return missing("type");
  if (!seen.has(kFunction)) return missing("function");
  return {};
}

// The arguments have to arrive as a JSON string. An object in their place is refused with "invalid
// type: map, expected a string", and an empty string is accepted.
Status Reader::tool_call_function(ToolCallFunction& out) {
  if (cursor_.peek() != Kind::Object) return invalid_type("struct ToolCallFunction");
  enum : unsigned { kName, kArguments };
  FieldSet seen;
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    Status status;
    if (key == "name") {
      status = field(seen, kName, "name", [&] { return string(out.name); });
    } else if (key == "arguments") {
      status = field(seen, kArguments, "arguments", [&] { return string(out.arguments); });
    } else {
      cursor_.skip_value();
    }
    if (!status) return status;
  }
  if (!seen.has(kName)) return missing("name");
  if (!seen.has(kArguments)) return missing("arguments");
  return {};
}

Status Reader::tool_choice(ToolChoice& out) {
  // Null does not get this far, as optional() takes it for an absent field. Any string is accepted
  // as a mode, known or not.
  switch (cursor_.peek()) {
    case Kind::String: {
      std::string mode;
      cursor_.read_string(mode);
      out.value = std::move(mode);
      return {};
    }
    case Kind::Object: {
      ToolChoiceObject object;
      // `object` may be half filled when this fails; it is a local, so `out` keeps its former
      // value.
      if (!tool_choice_object(object)) break;
      out.value = std::move(object);
      return {};
    }
    default: break;
  }
  return fail(std::string(kUntaggedToolChoice));
}

// Any flaw inside the object is reported by the caller as the tool-choice
// message, so this only says whether the object reads.
bool Reader::tool_choice_object(ToolChoiceObject& out) {
  bool has_type = false;
  bool has_function = false;
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    if (key == "type") {
      if (has_type || cursor_.peek() != Kind::String) return false;
      has_type = true;
      cursor_.read_string(out.type);
    } else if (key == "function") {
      if (has_function || cursor_.peek() != Kind::Object) return false;
      has_function = true;
      bool has_name = false;
      cursor_.enter_object();
      // Reuses the key view and the scratch buffer of the outer loop. That works because the outer
      // key has already been compared and the next round replaces it.
      while (cursor_.next_key(key, key_scratch_)) {
        if (key == "name") {
          if (has_name || cursor_.peek() != Kind::String) return false;
          has_name = true;
          cursor_.read_string(out.function.name);
        } else {
          cursor_.skip_value();
        }
      }
      if (!has_name) return false;
    } else {
      cursor_.skip_value();
    }
  }
  // Tested at the end because the two keys may come in either order.
  return has_type && has_function;
}

Status Reader::stream_options(StreamOptions& out) {
  if (cursor_.peek() != Kind::Object) return invalid_type("struct StreamOptions");
  enum : unsigned { kIncludeUsage };
  FieldSet seen;
  cursor_.enter_object();
  std::string_view key;
  while (cursor_.next_key(key, key_scratch_)) {
    Status status;
    if (key == "include_usage") {
      status = field(seen, kIncludeUsage, "include_usage", [&] { return boolean(out.include_usage); });
    } else {
      cursor_.skip_value();
    }
    if (!status) return status;
  }
  // An empty object is therefore refused, while a null stream_options counts as not given.
  if (!seen.has(kIncludeUsage)) return missing("include_usage");
  return {};
}

// The path is empty for faults of the top-level object itself, such as a missing model; the reason
// then stands without a prefix.
ReadFailure data_failure(const DataError& error) {
  std::string detail = error.path.empty() ? error.reason : fmt::format("{}: {}", error.path, error.reason);
  return ReadFailure{ReadFailure::Kind::Data, std::move(detail)};
}

}  // namespace

unsigned ReadFailure::status() const { return kind == Kind::Syntax ? 400 : 422; }

// A role given as 5 in the first message reads: "Failed to deserialize the JSON body into the
// target type: messages[0].role: invalid type: integer `5`, expected enum MessageRole".
std::string ReadFailure::body() const {
  std::string out(kind == Kind::Syntax ? kSyntaxSentence : kDataSentence);
  out.append(detail);
  return out;
}

std::expected<ChatCompletionRequest, ReadFailure> ChatRequestReader::read(std::string_view body,
                                                                         MessageSources* sources) {
  // One pass that checks the grammar as it reads takes nearly every body.
  // Whatever it does not take whole (a fault in the text or in the request, or
  // a rare form it leaves to the parser) is judged as it always was: the
  // parser validates the text and names its fault, then the request is read
  // from the valid text, so its refusals come in the same order and words.
  if (sources) sources->messages.clear();
  {
    // Local to this block, so a request that was only partly filled is thrown away and the second
    // read starts from an empty one.
    ChatCompletionRequest request;
    Reader reader(body, sources, JsonCursor::Grammar::Checked);
    // All three tests are needed: the fields may have been read while the cursor lost its way, or
    // a complete object may be followed by further text.
    if (reader.read_request(request) && !reader.broken() && reader.at_end()) return request;
  }
  // Drops the views that the first pass stored before it gave up, which would otherwise remain
  // after a syntax refusal.
  if (sources) sources->messages.clear();
  if (auto valid = validator_.validate(body); !valid) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::Syntax, std::move(valid.error())});
  }
  ChatCompletionRequest request;
  Reader reader(body, sources);
  // The end of the text is asked for only after a successful read, since a refused one stops
  // midway. A broken cursor is looked at ahead of the status, so a data error found by a lost
  // reader is not passed on to the client.
  auto status = reader.read_request(request);
  // Validation passed, so a lost reader is a fault of ours: refuse rather than guess.
  if (reader.broken() || (status && !reader.at_end())) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::Syntax, "unexpected structure"});
  }
  if (!status) return std::unexpected(data_failure(status.error()));
  return request;
}

// Uses a new reader for each call, so nothing is carried over from one body to the next, and asks
// for no message sources.
std::expected<ChatCompletionRequest, ReadFailure> read_chat_completion_request(std::string_view body) {
  ChatRequestReader reader;
  return reader.read(body);
}

}  // namespace keelgard::dialects::chat
