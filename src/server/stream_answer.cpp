#include "server/stream_answer.hpp"

#include <utility>

#include "config/utf8.hpp"
#include "server/upstream_exchange.hpp"

namespace keelgard::server {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the longest start of a well-formed sequence at `i` that the input
// cuts short or spoils; they are shown as one replacement character, as the
// usual "maximal subpart" rule does.
std::size_t invalid_prefix_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t expected = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  while (length < expected && i + length < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i + length]);
    const bool in_range = length == 1 ? byte >= low && byte <= high : is_continuation(byte);
    if (!in_range) break;
    ++length;
  }
  return length;
}

std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

http::Response streaming_answer(const http::ClientResponse& response, std::unique_ptr<http::BodyStream> events) {
  http::Response answer;
  answer.status = response.status();
  answer.headers.add("content-type", "text/event-stream");
  answer.headers.add("cache-control", "no-cache");
  answer.headers.add("x-accel-buffering", "no");
  copy_rate_limit_headers(response.headers(), answer.headers);
  answer.stream = std::move(events);
  return answer;
}

http::Response json_error_answer(unsigned status, std::string body) {
  return http::Response::with_body(status, "application/json", std::move(body));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = config::utf8_sequence_length(bytes, i);
    if (length > 0) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append(kReplacementCharacter);
      i += invalid_prefix_length(bytes, i);
    }
  }
  return text;
}

std::string probe_host(std::string_view base_url) {
  std::string_view rest = strip_repeated_prefix(strip_repeated_prefix(base_url, "https://"), "http://");
  rest = rest.substr(0, rest.find('/'));
  // Credentials must never reach the probe's log line, and the host is what
  // answers (or not) on the port anyway.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

std::string probe_target(std::string_view base_url) {
  std::string host = probe_host(base_url);
  // An upstream on its own port is probed there: "host:8443:443" would name
  // no host at all. Otherwise the HTTPS port, as for any remote API.
  const auto colon = host.rfind(':');
  const bool bracketed = host.starts_with('[');
  const bool port_given =
      colon != std::string::npos && colon + 1 < host.size() &&
      host.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
      (bracketed ? colon > 0 && host[colon - 1] == ']' : host.find(':') == colon);
  if (!port_given) host += ":443";
  return host;
}

}  // namespace keelgard::server
