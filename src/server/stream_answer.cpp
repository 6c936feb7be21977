#include "server/stream_answer.hpp"

#include <utility>

#include "server/upstream_exchange.hpp"

namespace keelgard::server {
namespace {

std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

http::Response streaming_answer(unsigned status, http::Headers passed_on, std::unique_ptr<http::BodyStream> events) {
  http::Response answer;
  answer.status = status;
  answer.headers.add("content-type", "text/event-stream");
  answer.headers.add("cache-control", "no-cache");
  answer.headers.add("x-accel-buffering", "no");
  for (const auto& header : passed_on) answer.headers.add(header.name, header.value);
  answer.stream = std::move(events);
  return answer;
}

http::Response json_error_answer(unsigned status, std::string body) {
  return http::Response::with_body(status, "application/json", std::move(body));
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
