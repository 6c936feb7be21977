#pragma once
// A blocking HTTP client for tests, on libcurl's easy interface: a real,
// independent client to talk to the service with, over HTTP/1.1 or HTTP/2.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keelgard::testing {

enum class HttpVersion { http1, http2_prior_knowledge };

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  HttpVersion version = HttpVersion::http1;
  long timeout_ms = 10'000;
};

struct FetchResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  std::string body;
  std::string error;  // curl's text when the transfer failed
  long http_version = 0;  // 11 or 2

  // First value of a header, or "" (use has_header to tell absence).
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

FetchResponse fetch(const FetchRequest& request);

// One "Name: value" line of a response head as (lower-case name, trimmed
// value); nothing for a status line or a line without a colon.
std::optional<std::pair<std::string, std::string>> parse_header_line(const std::string& line);

}  // namespace keelgard::testing
