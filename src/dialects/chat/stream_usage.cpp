#include "dialects/chat/stream_usage.hpp"

#include <string>

namespace keelgard::dialects::chat {
namespace {


constexpr std::string_view kDataField = "data:";
constexpr std::string_view kDoneMarker = "[DONE]";

// Most lines of a stream are content deltas. A line can only name "usage" as a
// key by spelling the word out or by writing some of its letters as \u
// escapes, so a line with neither is passed over without being parsed.
bool may_carry_usage(std::string_view payload) {
  return payload.find("usage") != std::string_view::npos || payload.find("\\u") != std::string_view::npos;
}

std::optional<usage::TokenCounts> usage_in_payload(std::string_view payload, UsageReader& reader) {
  const auto reported = reader.read(payload);
  if (!reported || !reported->prompt_tokens || !reported->completion_tokens) return std::nullopt;
  if (*reported->prompt_tokens == 0 && *reported->completion_tokens == 0) return std::nullopt;
  return usage::TokenCounts{*reported->prompt_tokens, *reported->completion_tokens};
}

}  // namespace

std::optional<usage::TokenCounts> usage_in_line(std::string_view line) {
  UsageReader reader;
  return usage_in_line(line, reader);
}

std::optional<usage::TokenCounts> usage_in_line(std::string_view line, UsageReader& reader) {
  if (!line.starts_with(kDataField)) return std::nullopt;
  std::string_view payload = line.substr(kDataField.size());
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  if (payload == kDoneMarker || !may_carry_usage(payload)) return std::nullopt;
  return usage_in_payload(payload, reader);
}

std::optional<usage::TokenCounts> ChatStreamUsage::in_line(std::string_view line) {
  return reader_ ? usage_in_line(line, *reader_) : usage_in_line(line);
}

}  // namespace keelgard::dialects::chat
