#pragma once
// Which transfer codings a request may use: only chunked, applied once and
// last. Anything else would leave the end of the body to guesswork, which is
// how one request is smuggled inside another.

#include <span>
#include <string_view>

namespace keelgard::http::server {

enum class TransferCoding {
  none,         // no Transfer-Encoding: the body is framed by Content-Length
  chunked,      // exactly "chunked"
  unframeable,  // chunked is not the last coding, or comes twice: 400, then close
  unsupported,  // a coding besides chunked, which is never decoded here: 501, then close
};

// `values`: every Transfer-Encoding field of the request, in order.
TransferCoding classify_transfer_coding(std::span<const std::string_view> values);

// Longest chunk extension accepted; extensions are never used, so only a
// client that means harm sends long ones.
inline constexpr std::size_t kMaxChunkExtension = 4096;

}  // namespace keelgard::http::server
