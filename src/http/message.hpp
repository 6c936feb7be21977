#pragma once
// Protocol-agnostic request and response: the HTTP/1.1 and HTTP/2 sessions
// translate to and from these, so handlers never know which protocol carried
// a request.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/body_source.hpp"
#include "http/client_error.hpp"

namespace keelgard::http {

// A 2xx status.
constexpr bool is_success(unsigned status) { return status >= 200 && status <= 299; }

struct Header {
  std::string name;  // lower case
  std::string value;

  bool operator==(const Header&) const = default;
};

// Header list in arrival order; names are stored in lower case, lookups are
// case-insensitive. A name may occur several times.
class Headers {
 public:
  void add(std::string_view name, std::string_view value);
  void reserve(std::size_t count) { entries_.reserve(count); }
  // First value of `name`, if any.
  std::optional<std::string_view> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Same entries in the same order.
  bool operator==(const Headers&) const = default;

 private:
  std::vector<Header> entries_;
};

struct Request {
  std::string method;  // as sent, e.g. "POST"
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  Headers headers;
  std::string body;
  // The body went past the server's limit and was not read in full; a handler
  // that needs the body must refuse the request.
  bool body_too_large = false;
  // Set for a request whose body is passed on as it arrives (the server's
  // streamed-body routes): `body` then stays empty.
  std::shared_ptr<BodySource> body_source;
};

// One pulled piece of a streamed body: a chunk, the end (nullopt), or a
// failure that must cut the client's response off.
using BodyChunk = std::expected<std::optional<std::string>, ClientError>;

// A response body produced piece by piece. The session pulls the next chunk
// only when the previous ones have been written (HTTP/2: all but a small,
// bounded read-ahead), so a slow client slows the producer and nothing piles up.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual boost::asio::awaitable<BodyChunk> next() = 0;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  std::unique_ptr<BodyStream> stream;  // when set, replaces `body`

  static Response empty(unsigned status) {
    Response r;
    r.status = status;
    return r;
  }
  static Response with_body(unsigned status, std::string_view content_type, std::string body) {
    Response r;
    r.status = status;
    r.headers.add("content-type", content_type);
    r.body = std::move(body);
    return r;
  }
};

}  // namespace keelgard::http
