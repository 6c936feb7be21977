#include "http/response_head.hpp"

#include <fmt/format.h>

#include <charconv>

#include "http/field_syntax.hpp"
#include "text/ascii.hpp"

namespace keelgard::http {
namespace {

// Room for a typical answer head at once instead of growing into it (API
// answers carry a dozen or two: rate limits, request ids, caching).
constexpr std::size_t kExpectedFields = 16;

// One line end taken off, and no more: a CR before it is part of the line.
std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool ResponseHeadParser::feed(std::string_view raw) {
  // Lines after the final head are trailers of a chunked body: not part of the head.
  if (complete_ || refusal_) return false;
  bytes_ += raw.size();
  if (over_byte_limit(bytes_)) return false;
  const std::string_view line = without_line_end(raw);
  if (line.starts_with("HTTP/")) {
    start_head(line);
    return false;
  }
  if (line.empty()) {
    if (status_ >= 100 && status_ < 200) {
      status_ = 0;
      headers_ = Headers{};
      return false;
    }
    if (status_ == 0) {
      refuse("response head without a readable status line");
      return false;
    }
    complete_ = true;
    return true;
  }
  add_field(line);
  return false;
}

void ResponseHeadParser::pending_line(std::size_t bytes) {
  if (!complete_ && !refusal_) (void)over_byte_limit(bytes_ + bytes);
}

bool ResponseHeadParser::over_byte_limit(std::size_t bytes) {
  if (limits_.max_bytes == 0 || bytes <= limits_.max_bytes) return false;
  refuse(fmt::format("response head larger than the limit of {} bytes (server.max_header_bytes)", limits_.max_bytes));
  return true;
}

void ResponseHeadParser::start_head(std::string_view status_line) {
  headers_ = Headers{};
  headers_.reserve(kExpectedFields);
  fields_ = 0;
  dropped_ = 0;
  first_dropped_name_.clear();
  status_ = 0;
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) return;
  const auto code = text::trim(status_line.substr(space + 1)).substr(0, 3);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
  if (ec == std::errc{} && end == code.data() + code.size() && code.size() == 3) status_ = value;
}

void ResponseHeadParser::add_field(std::string_view line) {
  ++fields_;
  if (limits_.max_fields != 0 && fields_ > limits_.max_fields) {
    refuse(fmt::format("response head with more than {} header fields (server.max_header_count)",
                       limits_.max_fields));
    return;
  }
  // Obsolete line folding: the continuation is dropped rather than glued on.
  if (line.front() == ' ' || line.front() == '\t') return;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    refuse("response head with a line that is no header field");
    return;
  }
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = text::trim(line.substr(colon + 1));
  if (!is_field_name(name) || !is_field_value(value)) {
    if (dropped_++ == 0) first_dropped_name_ = name;
    return;
  }
  headers_.add(name, value);
}

void ResponseHeadParser::refuse(std::string reason) {
  refusal_ = std::move(reason);
  headers_ = Headers{};
}

}  // namespace keelgard::http
