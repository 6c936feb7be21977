/*
 * Judges whether a request names a host this service answers to. The Host value is collected from
 * the headers, split into host and port, and compared in turn with loopback names, the bind
 * address and the allowed list; the first match allows it. Bind address and list entries go
 * through the same parser as the request, so both sides are compared in the same form.
 */
#include "server/host_check.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

#include "text/ascii.hpp"

namespace keelgard::server {
namespace {

bool all_digits(std::string_view text) {
  // True for empty text as well, so the parser tests for an empty port separately.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text::equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool same_host(std::string_view a, std::string_view b) { return text::equals_ignoring_ascii_case(a, b); }

// An entry of the allowed list, or the bind address, against a request's
// authority: a port in the entry must match, a host alone allows any port.
bool matches(const HostAuthority& request, std::string_view entry) {
  // An entry that does not parse matches nothing. Ports are compared as text: "box:8080" admits
  // only port 8080 written just so, and not a request without a port.
  const auto allowed = parse_host_authority(entry);
  if (!allowed) return false;
  if (!same_host(request.host, allowed->host)) return false;
  return allowed->port.empty() || allowed->port == request.port;
}

}  // namespace

// The result holds views into `text`, which must outlive it.
std::optional<HostAuthority> parse_host_authority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view host;
  std::string_view rest;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(0, close + 1);
    rest = text.substr(close + 1);
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
    if (ec) return std::nullopt;
  } else {
    // "box:80" splits into "box" and ":80". An IPv6 address without brackets fails: "::1" leaves
    // an empty host, and "fe80::1" leaves ":1" as its port, which is not all digits.
    const auto colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    if (host.empty()) return std::nullopt;
    const auto printable_name_byte = [](char c) {
      return c > ' ' && c < 0x7f && c != '@' && c != '/' && c != '\\' && c != '?' && c != '#' && c != '[' &&
             c != ']';
    };
    if (!std::all_of(host.begin(), host.end(), printable_name_byte)) return std::nullopt;
  }
  if (rest.empty()) return HostAuthority{host, {}};
  if (rest.front() != ':') return std::nullopt;
  const auto port = rest.substr(1);
  if (port.empty() || !all_digits(port)) return std::nullopt;
  return HostAuthority{host, port};
}

bool is_loopback_host(std::string_view host) {
  // The leading dot matters: "app.localhost" counts as loopback, "mylocalhost" does not.
  if (same_host(host, "localhost") || ends_with_ignoring_case(host, ".localhost")) return true;
  boost::system::error_code ec;
  // An IPv6 host is expected in brackets, as the parser leaves it; a bare "::1" falls through to
  // the IPv4 test and fails.
  if (host.starts_with('[') && host.ends_with(']')) {
    const auto v6 = boost::asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
    return !ec && v6.is_loopback();
  }
  // Dotted quads only: a name such as "127.0.0.1.evil.example" is no address.
  const auto v4 = boost::asio::ip::make_address_v4(host, ec);
  return !ec && v4.is_loopback();
}

HostVerdict check_host(const http::Headers& headers, std::string_view bind,
                       const std::vector<std::string>& allowed_hosts) {
  std::optional<std::string_view> value;
  for (const auto& header : headers) {
    if (header.name != "host") continue;
    // HTTP/2 may carry both :authority and Host; they must agree.
    if (value && *value != header.value) return HostVerdict::malformed;
    value = header.value;
  }
  if (!value || value->empty()) return HostVerdict::missing;  // an empty Host names no one either
  const auto authority = parse_host_authority(*value);
  if (!authority) return HostVerdict::malformed;
  if (is_loopback_host(authority->host)) return HostVerdict::allowed;
  // Only the hosts are compared: bound to "box:8000", a request for "box:9000" is allowed too.
  if (const auto bound = parse_host_authority(bind); bound && same_host(authority->host, bound->host))
    return HostVerdict::allowed;
  const bool listed = std::any_of(allowed_hosts.begin(), allowed_hosts.end(),
                                  [&](const std::string& entry) { return matches(*authority, entry); });
  return listed ? HostVerdict::allowed : HostVerdict::not_allowed;
}

}  // namespace keelgard::server
