/*
 * Builds the request an exchange will send: the head as finished text, with the body beside it.
 * Both builders first parse the URL, then check the headers, and only then choose the framing and
 * write the head, so a refused request never gets that far. A posted body is a string of known
 * size; a forwarded one is a source that may not know its length and is then sent in chunks.
 */
#include "http/plain/request_writer.hpp"

#include <array>
#include <charconv>

#include "http/client_failures.hpp"
#include "http/field_syntax.hpp"
#include "http/request_header_check.hpp"

namespace keelgard::http::plain {
namespace {

// Methods whose request carries a body by its meaning: without one they
// still say so, with "Content-Length: 0".
bool carries_body(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// The buffer holds the largest 64-bit value in either base used here (20 decimal or 16 hex
// digits), so the conversion's error needs no check.
void append_number(std::string& out, std::uint64_t value, int base) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, base).ptr;
  out.append(digits.data(), end);
}

}  // namespace

std::string request_head(std::string_view method, const PlainUrl& where, const Headers& headers, BodyFraming framing,
                         std::uint64_t length) {
  constexpr std::size_t kFixedBytes = 64;  // request line and field punctuation
  std::size_t size = kFixedBytes + method.size() + where.target.size() + where.authority.size();
  // The 4 covers ": " and the line end. The sum only sizes the reservation; a wrong estimate would
  // cost a reallocation, not correctness.
  for (const auto& header : headers) size += header.name.size() + header.value.size() + 4;
  std::string head;
  head.reserve(size);
  head.append(method).append(" ").append(where.target).append(" HTTP/1.1\r\nHost: ");
  // A caller's own Host goes where ours would, once.
  const auto own_host = headers.find("host");
  head.append(own_host ? *own_host : std::string_view(where.authority)).append("\r\n");
  for (const auto& header : headers) {
    // Already written above as Host; sending it again would give the request two, which HTTP/1.1
    // servers must refuse.
    if (header.name == "host") continue;
    head.append(header.name).append(":");
    if (!header.value.empty()) head.append(" ").append(header.value);
    head.append("\r\n");
  }
  // With BodyFraming::none neither field is written, which tells the server that no body follows.
  if (framing == BodyFraming::length) {
    head.append("Content-Length: ");
    append_number(head, length, 10);
    head.append("\r\n");
  } else if (framing == BodyFraming::chunked) {
    head.append("Transfer-Encoding: chunked\r\n");
  }
  head.append("\r\n");
  return head;
}

// Only the line before a chunk's data: 26 bytes give "1a\r\n". Size 0 gives "0\r\n", which marks
// the last chunk.
std::string chunk_size_line(std::size_t size) {
  std::string line;
  append_number(line, size, 16);
  line.append("\r\n");
  return line;
}

std::expected<OutgoingRequest, ClientError> post_request(PlainUrlCache& urls, std::string url, const Headers& headers,
                                                         std::string body) {
  auto where = urls.parse(url);
  if (!where) return std::unexpected(std::move(where.error()));
  if (auto refused = refused_request_header(headers)) return std::unexpected(std::move(*refused));
  OutgoingRequest request;
  // The head must be built before the moves below, since it reads the body's size and the parsed
  // URL.
  request.head = request_head("POST", **where, headers, BodyFraming::length, body.size());
  request.url = std::move(url);
  request.where = std::move(*where);
  request.body = std::move(body);
  return request;
}

std::expected<OutgoingRequest, ClientError> forwarded_request(PlainUrlCache& urls, ForwardedRequest forwarded) {
  auto where = urls.parse(forwarded.url);
  if (!where) return std::unexpected(std::move(where.error()));
  // The method goes on the request line as it is: it must be a token.
  if (!is_field_name(forwarded.method))
    return std::unexpected(builder_failure(forwarded.url, "invalid method: " + forwarded.method));
  if (auto refused = refused_request_header(forwarded.headers)) return std::unexpected(std::move(*refused));
  OutgoingRequest request;
  BodyFraming framing = BodyFraming::none;
  if (forwarded.body) {
    // A source without a known length leaves upload_length empty, which selects chunked framing.
    request.upload_length = forwarded.body->length();
    framing = request.upload_length ? BodyFraming::length : BodyFraming::chunked;
  } else if (carries_body(forwarded.method)) {
    // A POST without a body announces length 0, while a GET without one gets no framing field.
    framing = BodyFraming::length;
    request.upload_length = 0;
  }
  // The fallback 0 is never written: the length is empty only when the framing is chunked or none.
  request.head = request_head(forwarded.method, **where, forwarded.headers, framing, request.upload_length.value_or(0));
  // An answer to HEAD may announce a length yet carries no body, so the reader must not wait for
  // one.
  request.answer_without_body = forwarded.method == "HEAD";
  request.url = std::move(forwarded.url);
  request.where = std::move(*where);
  request.upload = std::move(forwarded.body);
  return request;
}

}  // namespace keelgard::http::plain
