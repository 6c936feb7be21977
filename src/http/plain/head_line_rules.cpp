/*
 * Judges an answer head line by line, returning the first fault found or nothing. The caller keeps
 * one HeadPosition for the whole answer and passes it with each line, in order, because it decides
 * whether a line is read as a status line or as a field. An answer whose first line is still
 * incomplete goes through judge_answer_start instead.
 */
#include "http/plain/head_line_rules.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace keelgard::http::plain {
namespace {

using text::is_digit;

constexpr std::string_view kProtocol = "HTTP/";

AnswerFault unsupported(std::string detail) { return AnswerFault{FaultKind::unsupported, std::move(detail)}; }
AnswerFault weird(std::string detail) { return AnswerFault{FaultKind::weird_head, std::move(detail)}; }

// The LF is cut first because the CR stands before it. At most one of each goes, so a bare LF ends
// a line too, and "a\r\r\n" keeps one CR.
std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<AnswerFault> judge_answer_start(std::string_view partial) {
  // Only the bytes already here are compared: "HT" or an empty start passes, "HTX" is refused at
  // its third byte.
  const std::size_t shown = std::min(partial.size(), kProtocol.size());
  if (partial.substr(0, shown) != kProtocol.substr(0, shown)) return unsupported("Received HTTP/0.9 when not allowed");
  return std::nullopt;
}

std::optional<AnswerFault> judge_status_line(std::string_view line, bool& http11) {
  http11 = false;
  if (!line.starts_with(kProtocol)) return unsupported("Received HTTP/0.9 when not allowed");
  std::string_view rest = line.substr(kProtocol.size());
  if (rest.size() >= 3 && rest[0] == '1' && rest[1] == '.' && is_digit(rest[2])) {
    if (rest[2] != '0' && rest[2] != '1')
      return unsupported(std::string("Unsupported HTTP version (1.") + rest[2] + ") in response");
    http11 = rest[2] == '1';
    rest.remove_prefix(3);
  } else if (rest.size() >= 1 && (rest[0] == '2' || rest[0] == '3')) {
    // These versions are taken without a minor number, and http11 stays false for them.
    rest.remove_prefix(1);
  } else {
    return unsupported("Unsupported HTTP version in response");
  }
  // For "HTTP/1.1 200 OK" the rest is now " 200 OK": a space, then three digits. The size test
  // must come first, as it guards the indexing.
  if (rest.size() < 4 || rest[0] != ' ' || !std::all_of(rest.begin() + 1, rest.begin() + 4, is_digit)) {
    http11 = false;
    return unsupported("Unsupported HTTP version in response");
  }
  // Refuses a code such as 099, and one of four digits such as 2000.
  if (rest[1] == '0' || (rest.size() > 4 && is_digit(rest[4]))) {
    http11 = false;
    return unsupported("Unsupported response code in HTTP response");
  }
  return std::nullopt;
}

std::optional<AnswerFault> judge_head_line(std::string_view raw, HeadPosition& position) {
  const std::string_view line = without_line_end(raw);
  // What is no status line at all is told first, as the answer's first bytes tell it.
  if (position.status_line) {
    bool http11 = false;
    if (auto fault = judge_status_line(line, http11)) return fault;
    if (raw.find('\0') != std::string_view::npos) return weird("Nul byte in header");
    // Replaced only once the line has passed, so a refused status line leaves the position
    // untouched.
    position = HeadPosition{false, false, http11};
    return std::nullopt;
  }
  if (raw.find('\0') != std::string_view::npos) return weird("Nul byte in header");
  if (line.empty()) {
    // http11 is left alone here, so after the blank line it still tells the version of the head
    // just ended.
    position.status_line = true;
    position.field_seen = false;
    return std::nullopt;
  }
  // A folded line continues the field before it; there must be one.
  if (line.front() == ' ' || line.front() == '\t') {
    if (!position.field_seen) return weird("Header without colon");
    return std::nullopt;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return weird("Header without colon");
  // curl's own field reader stops at a CR: one before the colon leaves it no name.
  if (line.find('\r') < colon) return unsupported("A libcurl function was given a bad argument");
  position.field_seen = true;
  return std::nullopt;
}

}  // namespace keelgard::http::plain
