/*
 * Pulls token counts out of JSON in one pass: a cursor steps into the objects that can hold usage
 * and skips the other values. UsageReader does this for a whole answer or for one event, reusing
 * the validator and string buffers it owns. StreamUsage sits on top: it strips the data prefix
 * from a line, drops lines that cannot name usage, hands the rest to in_event and turns the
 * running totals into increments against seen_. One stream's lines must therefore reach the same
 * StreamUsage in order.
 */
#include "dialects/messages/usage.hpp"

#include <string>
#include <utility>

#include "dialects/token_count.hpp"
#include "json/checked_reading.hpp"

namespace keelgard::dialects::messages {
namespace {

using json::JsonCursor;

constexpr std::string_view kDataField = "data:";

// Later members win over earlier ones of the same name.
ReportedUsage read_usage_object(JsonCursor& cursor, std::string& scratch) {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_creation;
  std::optional<std::uint64_t> output;
  cursor.enter_object();
  std::string_view key;
  while (cursor.next_key(key, scratch)) {
    // The slot is chosen before the value is read, because the cursor has to consume a value after
    // each key, wanted or not.
    std::optional<std::uint64_t>* slot = key == "input_tokens"                  ? &input
                                         : key == "cache_read_input_tokens"     ? &cache_read
                                         : key == "cache_creation_input_tokens" ? &cache_creation
                                         : key == "output_tokens"               ? &output
                                                                                : nullptr;
    if (slot != nullptr && cursor.peek() == JsonCursor::Kind::Number) {
      *slot = plain_count(cursor.read_number());
      continue;
    }
    // A known name with a value that is not a number clears what an earlier duplicate stored: 5
    // followed by null ends as absent, not as 5.
    if (slot != nullptr) *slot = std::nullopt;
    cursor.skip_value();
  }
  return ReportedUsage{input, output, cache_read, cache_creation};
}

// Consumes exactly one value whatever its kind, so the caller's key loop can go straight on; null
// or a list counts as no usage.
std::optional<ReportedUsage> usage_member(JsonCursor& cursor, std::string& scratch) {
  if (cursor.peek() != JsonCursor::Kind::Object) {
    cursor.skip_value();
    return std::nullopt;
  }
  return read_usage_object(cursor, scratch);
}

// The "usage" inside an event's "message" object.
std::optional<ReportedUsage> message_usage(JsonCursor& cursor, std::string& scratch) {
  if (cursor.peek() != JsonCursor::Kind::Object) {
    cursor.skip_value();
    return std::nullopt;
  }
  std::optional<ReportedUsage> usage;
  cursor.enter_object();
  std::string_view key;
  while (cursor.next_key(key, scratch)) {
    if (key == "usage") {
      // The nested read reuses `scratch`, which `key` may point into, so `key` must not be looked
      // at again after this call.
      usage = usage_member(cursor, scratch);
    } else {
      cursor.skip_value();
    }
  }
  return usage;
}

// Most events are content deltas. An event can only name "usage" as a key
// by spelling it out or by writing some of its letters as \u escapes, so an
// event with neither is passed over without being parsed.
bool may_carry_usage(std::string_view payload) {
  return payload.find("usage") != std::string_view::npos || payload.find("\\u") != std::string_view::npos;
}

}  // namespace

struct UsageReader::Parsers {
  json::JsonValidator validator;
  std::string key_scratch;
  std::string value_scratch;
};

UsageReader::UsageReader() : parsers_(std::make_unique<Parsers>()) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Parsers
// type, which the header only declares. A moved-from reader holds no parsers and must be assigned
// to before it reads again.
UsageReader::~UsageReader() = default;
UsageReader::UsageReader(UsageReader&&) noexcept = default;
UsageReader& UsageReader::operator=(UsageReader&&) noexcept = default;

std::optional<usage::TokenCounts> UsageReader::in_answer(std::string_view body) {
  std::string& scratch = parsers_->key_scratch;
  return json::read_checked(parsers_->validator, body, [&](JsonCursor& cursor) {
    ReportedUsage reported;
    if (cursor.peek() != JsonCursor::Kind::Object) {
      cursor.skip_value();  // JSON, but no usage in it
    } else {
      cursor.enter_object();
      std::string_view key;
      while (cursor.next_key(key, scratch)) {
        if (key == "usage") {
          // The last "usage" wins as a whole: one that is not an object resets all four counts
          // instead of leaving those of an earlier duplicate.
          reported = usage_member(cursor, scratch).value_or(ReportedUsage{});
        } else {
          cursor.skip_value();
        }
      }
    }
    // Input and output fall back to 0, while the cache counts stay absent when not reported, so a
    // missing cache field can be told from a reported 0.
    return usage::TokenCounts{reported.input_tokens.value_or(0), reported.output_tokens.value_or(0),
                              reported.cache_read_tokens, reported.cache_write_tokens};
  });
}

std::optional<ReportedUsage> UsageReader::in_event(std::string_view payload) {
  std::string& scratch = parsers_->key_scratch;
  // The type gets its own buffer because it has to outlive the keys read after it, which overwrite
  // the key buffer.
  std::string& type = parsers_->value_scratch;
  const auto read = json::read_checked(parsers_->validator, payload, [&](JsonCursor& cursor) {
    std::optional<ReportedUsage> in_message;
    std::optional<ReportedUsage> at_top;
    // The buffer still holds the type of the previous event; without this, an event that has no
    // type would be taken for that one.
    type.clear();
    if (cursor.peek() != JsonCursor::Kind::Object) {
      cursor.skip_value();
      return std::optional<ReportedUsage>{};
    }
    cursor.enter_object();
    std::string_view key;
    while (cursor.next_key(key, scratch)) {
      if (key == "type") {
        if (cursor.peek() == JsonCursor::Kind::String) {
          cursor.read_string(type);
        } else {
          cursor.skip_value();
          type.clear();
        }
      } else if (key == "message") {
        in_message = message_usage(cursor, scratch);
      } else if (key == "usage") {
        at_top = usage_member(cursor, scratch);
      } else {
        cursor.skip_value();
      }
    }
    // Decided only after the whole object is read, since "type" may come after "usage" or
    // "message". Usage in the wrong place for the type, such as at the top of a message_start, is
    // ignored.
    if (type == "message_start") return in_message;
    if (type == "message_delta") return at_top;
    return std::optional<ReportedUsage>{};
  });
  // Two levels fold into one here: a payload that fails validation and a valid event without usage
  // both give nothing.
  return read ? *read : std::nullopt;
}

StreamUsage::StreamUsage() = default;
StreamUsage::~StreamUsage() = default;
StreamUsage::StreamUsage(StreamUsage&&) noexcept = default;
StreamUsage& StreamUsage::operator=(StreamUsage&&) noexcept = default;

std::optional<usage::TokenCounts> StreamUsage::in_line(std::string_view line) {
  if (!line.starts_with(kDataField)) return std::nullopt;
  std::string_view payload = line.substr(kDataField.size());
  // At most one space after the colon belongs to the event stream's framing; anything further is
  // payload.
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  if (!may_carry_usage(payload)) return std::nullopt;
  if (!reader_) reader_ = std::make_unique<UsageReader>();
  const auto reported = reader_->in_event(payload);
  if (!reported) return std::nullopt;

  // Each count runs up within the stream; only growth is new.
  usage::TokenCounts added;
  bool grew = false;
  // With output 1 in message_start and 15 in a later message_delta, the first line adds 1 and the
  // second 14; a repeated 15 adds nothing. A lower count leaves `seen` alone, so the unsigned
  // subtraction cannot wrap. Reading `*seen` relies on seen_ starting with four zeros and never
  // being emptied.
  const auto grow = [&grew](const std::optional<std::uint64_t>& count, std::optional<std::uint64_t>& seen,
                            std::optional<std::uint64_t>& added_to) {
    if (!count) return;
    // Marks the count as reported even when it has not grown, so a cache count can come out as 0
    // beside another that grew.
    added_to = 0;
    if (*count > *seen) {
      added_to = *count - *seen;
      seen = *count;
      grew = true;
    }
  };
  grow(reported->input_tokens, seen_.input, added.input);
  grow(reported->output_tokens, seen_.output, added.output);
  grow(reported->cache_read_tokens, seen_.cache_read, added.cache_read);
  grow(reported->cache_write_tokens, seen_.cache_write, added.cache_write);
  if (!grew) return std::nullopt;
  // Input and output are counted for every usage line, as 0 when not reported.
  added.input = added.input.value_or(0);
  added.output = added.output.value_or(0);
  return added;
}

}  // namespace keelgard::dialects::messages
