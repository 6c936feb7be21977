#pragma once
// An http:// URL taken apart for a plain HTTP/1.1 request: where to connect,
// what the Host field says, and the request target. URLs curl's parser would
// refuse are refused with its words, so a bad URL reads the same whichever
// client it was given to. Credentials in the URL are not for this client.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The URLs of the few upstreams a worker calls, each parsed once and then
// shared by every request to it. Single-threaded, like the client keeping it.
class PlainUrlCache {
 public:
  // Kept at most: beyond them the oldest is forgotten and parsed again when needed.
  static constexpr std::size_t kCapacity = 16;

  // Only URLs that parsed are kept: a refused one is refused afresh each time.
  std::expected<std::shared_ptr<const PlainUrl>, ClientError> parse(std::string_view url);

 private:
  struct Entry {
    std::string url;
    std::shared_ptr<const PlainUrl> parsed;
  };

  std::vector<Entry> entries_;
  std::size_t next_slot_ = 0;
};

// True when `url` names the http scheme (in any case) with no user:password part.
bool is_plain_http_url(std::string_view url);

}  // namespace keelgard::http::plain
