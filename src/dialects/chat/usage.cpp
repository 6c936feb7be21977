#include "dialects/chat/usage.hpp"

#include <string>

#include "dialects/token_count.hpp"
#include "json/checked_reading.hpp"

namespace keelgard::dialects::chat {
namespace {

using json::JsonCursor;
using dialects::plain_count;

// Later members win over earlier ones of the same name, as most JSON readers
// that build objects behave.
ReportedUsage read_usage_object(JsonCursor& cursor, std::string& scratch) {
  ReportedUsage fields;
  cursor.enter_object();
  std::string_view key;
  while (cursor.next_key(key, scratch)) {
    const bool is_prompt = key == "prompt_tokens";
    if (!is_prompt && key != "completion_tokens") {
      cursor.skip_value();
      continue;
    }
    std::optional<std::uint64_t> count;
    if (cursor.peek() == JsonCursor::Kind::Number) {
      count = plain_count(cursor.read_number());
    } else {
      cursor.skip_value();
    }
    (is_prompt ? fields.prompt_tokens : fields.completion_tokens) = count;
  }
  return fields;
}

// What the "usage" members of an answer report; nothing usable when the
// answer is not an object or its usage is not one.
ReportedUsage read_answer(JsonCursor& cursor, std::string& scratch) {
  if (cursor.peek() != JsonCursor::Kind::Object) {
    cursor.skip_value();
    return {};
  }
  ReportedUsage fields;
  cursor.enter_object();
  std::string_view key;
  while (cursor.next_key(key, scratch)) {
    if (key != "usage") {
      cursor.skip_value();
    } else if (cursor.peek() == JsonCursor::Kind::Object) {
      fields = read_usage_object(cursor, scratch);
    } else {
      cursor.skip_value();
      fields = {};
    }
  }
  return fields;
}

}  // namespace

struct UsageReader::Parsers {
  json::JsonValidator validator;
  std::string key_scratch;
};

UsageReader::UsageReader() : parsers_(std::make_unique<Parsers>()) {}
UsageReader::~UsageReader() = default;
UsageReader::UsageReader(UsageReader&&) noexcept = default;
UsageReader& UsageReader::operator=(UsageReader&&) noexcept = default;

std::optional<ReportedUsage> UsageReader::read(std::string_view payload) {
  return json::read_checked(parsers_->validator, payload,
                            [&](JsonCursor& cursor) { return read_answer(cursor, parsers_->key_scratch); });
}

std::optional<ReportedUsage> read_reported_usage(std::string_view payload) { return UsageReader().read(payload); }

}  // namespace keelgard::dialects::chat
