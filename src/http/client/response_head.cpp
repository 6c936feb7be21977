#include "http/client/response_head.hpp"

#include <charconv>

namespace keelgard::http {
namespace {

// Room for a typical answer head at once instead of growing into it (API
// answers carry a dozen or two: rate limits, request ids, caching).
constexpr std::size_t kExpectedFields = 16;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

bool ResponseHeadParser::feed(std::string_view line) {
  // Lines after the final head are trailers of a chunked body: not part of the head.
  if (complete_) return false;
  if (line.starts_with("HTTP/")) {
    start_head(line);
    return false;
  }
  if (trim(line).empty()) {
    if (status_ >= 100 && status_ < 200) {
      status_ = 0;
      headers_ = Headers{};
      return false;
    }
    complete_ = status_ != 0;
    return complete_;
  }
  add_field(line);
  return false;
}

void ResponseHeadParser::start_head(std::string_view status_line) {
  headers_ = Headers{};
  headers_.reserve(kExpectedFields);
  status_ = 0;
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) return;
  const auto code = trim(status_line.substr(space + 1)).substr(0, 3);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
  if (ec == std::errc{} && end == code.data() + code.size() && code.size() == 3) status_ = value;
}

void ResponseHeadParser::add_field(std::string_view line) {
  // Obsolete line folding: the continuation is dropped rather than glued on.
  if (line.front() == ' ' || line.front() == '\t') return;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  headers_.add(line.substr(0, colon), trim(line.substr(colon + 1)));
}

}  // namespace keelgard::http
