#pragma once
// The body of an answer, as the bytes that follow its head come in: counted
// to its Content-Length, taken until the connection ends, or decoded from
// the chunked coding by Beast's parser. Sans I/O: bytes in, body bytes and
// a verdict out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/plain/answer_fault.hpp"

namespace keelgard::http::plain {

class ChunkedParser;

class BodyDecoder {
 public:
  enum class Framing { none, length, until_close, chunked };

  // How the answer with `status` and `headers` frames its body, as curl
  // reads it: no body for 204 and 304 (and for a HEAD request, which the
  // caller knows); the chunked coding when it is the last transfer coding,
  // any other coding until the connection ends; else the last Content-Length,
  // else until the connection ends.
  static std::optional<BodyDecoder> for_answer(unsigned status, const Headers& headers, bool answer_without_body,
                                               AnswerFault& fault);

  explicit BodyDecoder(Framing framing, std::uint64_t length = 0);
  BodyDecoder(BodyDecoder&&) noexcept;
  BodyDecoder& operator=(BodyDecoder&&) noexcept;
  ~BodyDecoder();

  // Decodes what it can of `bytes`, appending the body's bytes to `out`;
  // returns how many it took. Bytes past the body's end are left.
  std::size_t decode(std::string_view bytes, std::string& out);
  // The connection ended: the end of a body read until then, a break for any other.
  void end_of_stream();

  Framing framing() const { return framing_; }
  bool done() const { return done_; }
  const std::optional<AnswerFault>& fault() const { return fault_; }
  std::uint64_t received() const { return received_; }
  // The announced length, for a body that has one.
  std::optional<std::uint64_t> announced() const;

 private:
  Framing framing_;
  std::uint64_t length_ = 0;
  std::uint64_t received_ = 0;
  bool done_ = false;
  std::optional<AnswerFault> fault_;
  std::unique_ptr<ChunkedParser> chunked_;
};

}  // namespace keelgard::http::plain
