#pragma once
// A request as the plain client puts it on the wire: the head built once
// into one buffer (request line, Host, the caller's fields in order, the
// body's framing), and the body that follows it, whole or from a source.
// Nothing is added that the caller did not give, apart from Host and framing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/body_source.hpp"
#include "http/client_error.hpp"
#include "http/message.hpp"
#include "http/plain/plain_url.hpp"
#include "http/upstream.hpp"

namespace keelgard::http::plain {

enum class BodyFraming { none, length, chunked };

struct OutgoingRequest {
  std::string url;  // as the caller gave it, for error texts
  std::shared_ptr<const PlainUrl> where;
  std::string head;
  std::string body;                      // sent whole after the head
  std::shared_ptr<BodySource> upload;    // or read from here as it arrives
  std::optional<std::uint64_t> upload_length;  // announced: Content-Length; none: chunked
  bool answer_without_body = false;      // HEAD: the answer's framing announces a body that never comes
};

// A POST of `body` with exactly `headers`; `urls` parses the URL, or knows it already.
std::expected<OutgoingRequest, ClientError> post_request(PlainUrlCache& urls, std::string url, const Headers& headers,
                                                         std::string body);
// A request passed on with its method as it is and its body from a source.
std::expected<OutgoingRequest, ClientError> forwarded_request(PlainUrlCache& urls, ForwardedRequest request);

// The head's bytes; `length` is written as Content-Length under `BodyFraming::length`.
std::string request_head(std::string_view method, const PlainUrl& where, const Headers& headers, BodyFraming framing,
                         std::uint64_t length);

// The line that opens a chunk of `size` bytes ("1a\r\n"); a chunk ends with
// kChunkEnd, and the body with kLastChunk.
std::string chunk_size_line(std::size_t size);
inline constexpr std::string_view kChunkEnd = "\r\n";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace keelgard::http::plain
