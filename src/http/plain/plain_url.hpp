#pragma once
// An http:// URL taken apart for a plain HTTP/1.1 request: where to connect,
// what the Host field says, and the request target. URLs curl's parser would
// refuse are refused with its words, so a bad URL reads the same whichever
// client it was given to. Credentials in the URL are not for this client.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http/client_error.hpp"

namespace keelgard::http::plain {

struct PlainUrl {
  std::string host;       // as written, without the brackets of an IPv6 address
  std::uint16_t port = 80;
  std::string authority;  // the Host field: host, with ":port" unless it is 80
  std::string target;     // path and query, "/" at least; no fragment
  std::string pool_key;   // "host:port": connections are shared by equal keys
};

std::expected<PlainUrl, ClientError> parse_plain_url(std::string_view url);

// True when `url` names the http scheme (in any case) with no user:password part.
bool is_plain_http_url(std::string_view url);

}  // namespace keelgard::http::plain
