#include "dialects/chat/usage.hpp"

#include <simdjson.h>

#include <charconv>
#include <string>
#include <utility>

#include "json/json_validation.hpp"

namespace keelgard::dialects::chat {
namespace {

namespace ondemand = simdjson::ondemand;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The token of a number as written, accepted only when it is digits alone:
// "-0", "3.0" and "3e0" are numbers but not counts. The payload has already
// been validated, so there are no leading zeros to worry about.
std::optional<std::uint64_t> plain_count(std::string_view token) {
  while (!token.empty() && is_json_space(token.back())) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return value;
}


// Later members win over earlier ones of the same name, as most JSON readers
// that build objects behave.
ReportedUsage read_usage_object(ondemand::object usage) {
  ReportedUsage fields;
  for (auto member_result : usage) {
    ondemand::field member;
    std::string_view key;
    if (std::move(member_result).get(member) != simdjson::SUCCESS ||
        member.unescaped_key().get(key) != simdjson::SUCCESS)
      return {};
    const bool is_prompt = key == "prompt_tokens";
    if (!is_prompt && key != "completion_tokens") continue;
    std::optional<std::uint64_t> count;
    ondemand::value value = member.value();
    ondemand::json_type type;
    if (value.type().get(type) == simdjson::SUCCESS && type == ondemand::json_type::number)
      count = plain_count(value.raw_json_token());
    (is_prompt ? fields.prompt_tokens : fields.completion_tokens) = count;
  }
  return fields;
}

}  // namespace

struct UsageReader::Parsers {
  json::JsonValidator validator;
  ondemand::parser parser;
  std::string padded;  // the payload with the padding the on-demand parser needs
};

UsageReader::UsageReader() : parsers_(std::make_unique<Parsers>()) {}
UsageReader::~UsageReader() = default;
UsageReader::UsageReader(UsageReader&&) noexcept = default;
UsageReader& UsageReader::operator=(UsageReader&&) noexcept = default;

std::optional<ReportedUsage> UsageReader::read(std::string_view payload) {
  // Validation first: the on-demand reader below only looks at what it needs.
  if (!parsers_->validator.validate(payload)) return std::nullopt;

  std::string& padded = parsers_->padded;
  padded.reserve(payload.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(payload);
  ondemand::document document;
  if (parsers_->parser.iterate(padded.data(), padded.size(), padded.capacity()).get(document) != simdjson::SUCCESS)
    return std::nullopt;
  ondemand::object root;
  if (document.get_object().get(root) != simdjson::SUCCESS) return ReportedUsage{};  // JSON, but no usage in it

  ReportedUsage fields;
  for (auto field_result : root) {
    ondemand::field field;
    std::string_view key;
    if (std::move(field_result).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS)
      return std::nullopt;
    if (key != "usage") continue;
    ondemand::object usage;
    fields = field.value().get_object().get(usage) == simdjson::SUCCESS ? read_usage_object(usage) : ReportedUsage{};
  }
  return fields;
}

std::optional<ReportedUsage> read_reported_usage(std::string_view payload) { return UsageReader().read(payload); }

}  // namespace keelgard::dialects::chat
