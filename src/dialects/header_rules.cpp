/*
 * Judges and reads header values by their bytes. The authorization value must pass the plain-text
 * check before it is copied, and the bearer key is then cut out of that copy, so a key obtained
 * this way holds no control or non-ASCII bytes. The content-type check refuses odd bytes first,
 * then splits off and checks the parameters, and last compares type and subtype; its helpers work
 * on views into the one value.
 */
#include "dialects/header_rules.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace keelgard::dialects {

// An empty value passes, since all_of holds for an empty range.
bool is_plain_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

std::optional<std::string> authorization_value(const http::Headers& headers) {
  const auto value = headers.find("authorization");
  if (!value || !is_plain_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

bool bypass_requested(const http::Headers& headers) {
  const auto value = headers.find("x-keelgard-bypass");
  return value && text::equals_ignoring_ascii_case(*value, "true");
}

// The result is a view into the string inside `authorization`, which must outlive it. "Bearer abc"
// gives "abc"; "BEARER abc" gives nothing.
std::optional<std::string_view> client_key(const std::optional<std::string>& authorization) {
  if (!authorization) return std::nullopt;
  const std::string_view value = *authorization;
  if (value.starts_with("Bearer ") || value.starts_with("bearer ")) return value.substr(7);
  return std::nullopt;
}

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

using text::equals_ignoring_ascii_case;
using text::trim;

// name=value pairs separated by ';', the value a token or a quoted string.
bool parameters_well_formed(std::string_view text) {
  // Each round eats one parameter. With `;a=b; c="x;y"` the first leaves `; c="x;y"`, and the
  // second takes the quoted part whole, so the ';' inside it separates nothing.
  while (!text.empty()) {
    if (text.front() != ';') return false;
    text = trim(text.substr(1));
    if (text.empty()) return true;  // a trailing ';' is tolerated
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || !is_token(text.substr(0, equals))) return false;
    text = text.substr(equals + 1);
    std::size_t end = 0;
    if (!text.empty() && text.front() == '"') {
      // A backslash skips two bytes, so an escaped quote does not close the string. Without a
      // closing quote `end` reaches or passes the size, and the value is refused.
      end = 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) return false;
      ++end;
    } else {
      while (end < text.size() && is_token_char(text[end])) ++end;
      if (end == 0) return false;
    }
    text = trim(text.substr(end));
  }
  return true;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte > 0x7E) return false;  // not a textual header value
  }
  value = trim(value);
  const auto semicolon = value.find(';');
  // Without a ';' the position is npos, and the essence is the whole value.
  const std::string_view essence = trim(value.substr(0, semicolon));
  if (semicolon != std::string_view::npos && !parameters_well_formed(value.substr(semicolon))) return false;
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  if (!equals_ignoring_ascii_case(type, "application")) return false;
  if (equals_ignoring_ascii_case(subtype, "json")) return true;
  // The last '+' counts: "a+b+json" has the suffix "json", "json+xml" does not.
  const auto plus = subtype.rfind('+');
  return plus != std::string_view::npos && equals_ignoring_ascii_case(subtype.substr(plus + 1), "json");
}

}  // namespace keelgard::dialects
