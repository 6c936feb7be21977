#include "dialects/messages/usage.hpp"

#include <simdjson.h>

#include <string>
#include <utility>

#include "dialects/token_count.hpp"
#include "json/json_validation.hpp"

namespace keelgard::dialects::messages {
namespace {

namespace ondemand = simdjson::ondemand;

constexpr std::string_view kDataField = "data:";

// Later members win over earlier ones of the same name.
ReportedUsage read_usage_object(ondemand::object usage) {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_creation;
  std::optional<std::uint64_t> output;
  for (auto member_result : usage) {
    ondemand::field member;
    std::string_view key;
    if (std::move(member_result).get(member) != simdjson::SUCCESS ||
        member.unescaped_key().get(key) != simdjson::SUCCESS)
      return {};
    std::optional<std::uint64_t>* slot = key == "input_tokens"                  ? &input
                                         : key == "cache_read_input_tokens"     ? &cache_read
                                         : key == "cache_creation_input_tokens" ? &cache_creation
                                         : key == "output_tokens"               ? &output
                                                                                : nullptr;
    if (slot == nullptr) continue;
    ondemand::value value = member.value();
    ondemand::json_type type;
    *slot = value.type().get(type) == simdjson::SUCCESS && type == ondemand::json_type::number
                ? plain_count(value.raw_json_token())
                : std::nullopt;
  }
  return ReportedUsage{input, output, cache_read, cache_creation};
}

std::optional<ReportedUsage> usage_member(ondemand::value value) {
  ondemand::object usage;
  if (value.get_object().get(usage) != simdjson::SUCCESS) return std::nullopt;
  return read_usage_object(usage);
}

// The "usage" inside an event's "message" object.
std::optional<ReportedUsage> message_usage(ondemand::value value) {
  ondemand::object message;
  if (value.get_object().get(message) != simdjson::SUCCESS) return std::nullopt;
  std::optional<ReportedUsage> usage;
  for (auto field_result : message) {
    ondemand::field field;
    std::string_view key;
    if (std::move(field_result).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS)
      return std::nullopt;
    if (key == "usage") usage = usage_member(field.value());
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
  ondemand::parser parser;
  std::string padded;  // the text with the padding the on-demand parser needs

  // The root object of a well-formed text; nothing when the text is not JSON,
  // an empty optional object when it is JSON but not an object.
  std::optional<std::optional<ondemand::object>> root(std::string_view text, ondemand::document& document) {
    // Validation first: the on-demand reader only looks at what it needs.
    if (!validator.validate(text)) return std::nullopt;
    padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    padded.assign(text);
    if (parser.iterate(padded.data(), padded.size(), padded.capacity()).get(document) != simdjson::SUCCESS)
      return std::nullopt;
    ondemand::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) return std::optional<ondemand::object>{};
    return std::optional<ondemand::object>{object};
  }
};

UsageReader::UsageReader() : parsers_(std::make_unique<Parsers>()) {}
UsageReader::~UsageReader() = default;
UsageReader::UsageReader(UsageReader&&) noexcept = default;
UsageReader& UsageReader::operator=(UsageReader&&) noexcept = default;

std::optional<usage::TokenCounts> UsageReader::in_answer(std::string_view body) {
  ondemand::document document;
  auto root = parsers_->root(body, document);
  if (!root) return std::nullopt;
  if (!*root) return usage::TokenCounts{0, 0};  // JSON, but no usage in it
  ReportedUsage reported;
  for (auto field_result : **root) {
    ondemand::field field;
    std::string_view key;
    if (std::move(field_result).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS)
      return usage::TokenCounts{0, 0};
    if (key == "usage") reported = usage_member(field.value()).value_or(ReportedUsage{});
  }
  return usage::TokenCounts{reported.input_tokens.value_or(0), reported.output_tokens.value_or(0),
                            reported.cache_read_tokens, reported.cache_write_tokens};
}

std::optional<ReportedUsage> UsageReader::in_event(std::string_view payload) {
  ondemand::document document;
  auto root = parsers_->root(payload, document);
  if (!root || !*root) return std::nullopt;
  std::string type;
  std::optional<ReportedUsage> in_message;
  std::optional<ReportedUsage> at_top;
  for (auto field_result : **root) {
    ondemand::field field;
    std::string_view key;
    if (std::move(field_result).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS)
      return std::nullopt;
    if (key == "type") {
      std::string_view value;
      type = field.value().get_string().get(value) == simdjson::SUCCESS ? std::string(value) : std::string();
    } else if (key == "message") {
      in_message = message_usage(field.value());
    } else if (key == "usage") {
      at_top = usage_member(field.value());
    }
  }
  if (type == "message_start") return in_message;
  if (type == "message_delta") return at_top;
  return std::nullopt;
}

StreamUsage::StreamUsage() = default;
StreamUsage::~StreamUsage() = default;
StreamUsage::StreamUsage(StreamUsage&&) noexcept = default;
StreamUsage& StreamUsage::operator=(StreamUsage&&) noexcept = default;

std::optional<usage::TokenCounts> StreamUsage::in_line(std::string_view line) {
  if (!line.starts_with(kDataField)) return std::nullopt;
  std::string_view payload = line.substr(kDataField.size());
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  if (!may_carry_usage(payload)) return std::nullopt;
  if (!reader_) reader_ = std::make_unique<UsageReader>();
  const auto reported = reader_->in_event(payload);
  if (!reported) return std::nullopt;

  // Each count runs up within the stream; only growth is new.
  usage::TokenCounts added;
  bool grew = false;
  const auto grow = [&grew](const std::optional<std::uint64_t>& count, std::optional<std::uint64_t>& seen,
                            std::optional<std::uint64_t>& added_to) {
    if (!count) return;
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
