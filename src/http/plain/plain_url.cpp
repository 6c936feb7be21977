/*
 * Splits an http URL into the parts a request needs and remembers the results. parse_plain_url
 * cuts the text at "://", then at the end of the authority, and checks each part before building
 * the Host value, pool key and target from them. PlainUrlCache puts a small ring of parsed URLs in
 * front of it, matched by their exact text.
 */
#include "http/plain/plain_url.hpp"

#include <algorithm>
#include <charconv>

#include "http/client_failures.hpp"
#include "text/ascii.hpp"

namespace keelgard::http::plain {
namespace {

constexpr std::string_view kSchemeEnd = "://";

// A byte curl's URL parser never lets into a URL unencoded.
bool is_forbidden_url_byte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c <= 0x20 || c == 0x7F;
}

bool is_host_byte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  // Setting bit 0x20 folds upper-case letters onto lower-case ones, so one range test serves both.
  const auto lower = static_cast<unsigned char>(c | 0x20);
  if (c >= 0x80 || (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z')) return true;
  return std::string_view("-._~%!$&'()*+,;=").find(ch) != std::string_view::npos;
}

// The authority ends at the first of these marks, or at the end of the text: "host:81?x=1" gives
// "host:81".
std::string_view authority_of(std::string_view after_scheme) {
  return after_scheme.substr(0, after_scheme.find_first_of("/?#"));
}

}  // namespace

bool is_plain_http_url(std::string_view url) {
  const auto scheme_end = url.find(kSchemeEnd);
  if (scheme_end == std::string_view::npos || !text::equals_ignoring_ascii_case(url.substr(0, scheme_end), "http"))
    return false;
  // Only the authority is searched, so an '@' in the path or query does no harm. Host and port are
  // not checked here, so parse_plain_url may still refuse a URL that passes.
  return authority_of(url.substr(scheme_end + kSchemeEnd.size())).find('@') == std::string_view::npos;
}

std::expected<PlainUrl, ClientError> parse_plain_url(std::string_view url) {
  const auto refuse = [&](std::string cause) { return std::unexpected(builder_failure(url, std::move(cause))); };
  const auto scheme_end = url.find(kSchemeEnd);
  if (scheme_end == std::string_view::npos) return refuse("Bad scheme");
  if (!text::equals_ignoring_ascii_case(url.substr(0, scheme_end), "http")) return refuse("Unsupported URL scheme");
  const std::string_view rest = url.substr(scheme_end + kSchemeEnd.size());
  const std::string_view authority = authority_of(rest);
  std::string_view path = rest.substr(authority.size());
  // The fragment is dropped before the byte check, so a space after '#' does not cause a refusal.
  path = path.substr(0, path.find('#'));
  if (std::any_of(path.begin(), path.end(), is_forbidden_url_byte)) return refuse("Bad path");
  if (authority.find('@') != std::string_view::npos) return refuse("credentials in the URL need the curl client");

  PlainUrl parsed;
  std::string_view port_text;
  // "[::1]:8080" gives the host "::1" and the port text "8080". Brackets are handled first because
  // the address itself contains colons.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return refuse("Bad IPv6 address");
    parsed.host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return refuse("Bad IPv6 address");
    if (!after.empty()) port_text = after.substr(1);
    if (parsed.host.empty() || parsed.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return refuse("Bad IPv6 address");
  } else {
    const auto colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (!std::all_of(parsed.host.begin(), parsed.host.end(), is_host_byte)) return refuse("Bad hostname");
  }
  if (parsed.host.empty()) return refuse("No host part in the URL");
  // An empty port, as in "host:", keeps the default 80.
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The end test refuses trailing text such as "80x" or "80:1", and ec catches no digits or a
    // value too large for unsigned.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return refuse("Port number was not a decimal number between 0 and 65535");
    parsed.port = static_cast<std::uint16_t>(value);
  }

  const std::string host_form = authority.starts_with('[') ? "[" + parsed.host + "]" : parsed.host;
  parsed.pool_key = host_form + ":" + std::to_string(parsed.port);
  parsed.authority = parsed.port == 80 ? host_form : parsed.pool_key;
  parsed.target = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  return parsed;
}

std::expected<std::shared_ptr<const PlainUrl>, ClientError> PlainUrlCache::parse(std::string_view url) {
  for (const auto& entry : entries_)
    if (entry.url == url) return entry.parsed;
  auto parsed = parse_plain_url(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto shared = std::make_shared<const PlainUrl>(std::move(*parsed));
  Entry entry{std::string(url), shared};
  if (entries_.size() < kCapacity) {
    entries_.push_back(std::move(entry));
  } else {
    // Once full, slots are overwritten in the order they were filled, wrapping from 15 to 0; a hit
    // does not renew an entry. Requests still holding the overwritten URL keep it alive through
    // their shared pointer.
    entries_[next_slot_] = std::move(entry);
    next_slot_ = (next_slot_ + 1) % kCapacity;
  }
  return shared;
}

}  // namespace keelgard::http::plain
