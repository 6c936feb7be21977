#pragma once
// One answer read off a connection, sans I/O: bytes in as they arrive, then
// the final head (1xx heads skipped), the body's bytes, the end, or what went
// wrong. The head is split into lines and judged as curl judges them
// (head_line_rules.hpp), then collected by the same bounded ResponseHeadParser
// the curl client uses, so both clients hand back the same fields; the body
// is framed by BodyDecoder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/plain/answer_fault.hpp"
#include "http/plain/body_decoder.hpp"
#include "http/plain/head_line_rules.hpp"
#include "http/response_head.hpp"

namespace keelgard::http::plain {

class AnswerReader {
 public:
  // `answer_without_body`: the request was a HEAD.
  AnswerReader(HeadLimits limits, bool answer_without_body);

  // Take the answer's bytes as they arrive and return how many they used;
  // the rest is for the next call. `take_head` stops where the head ends
  // (a partial line waits for its end); `take_body` appends the body's bytes
  // to `body` and leaves any bytes past the answer's end.
  std::size_t take_head(std::string_view bytes);
  std::size_t take_body(std::string_view bytes, std::string& body);
  // The connection ended.
  void end_of_stream();

  bool head_complete() const { return head_.complete() && !head_fault_; }
  bool done() const { return head_complete() && decoder_ && decoder_->done(); }
  std::optional<AnswerFault> fault() const;
  // Any byte of an answer came: a request that got one is never sent again.
  bool any_byte() const { return any_byte_; }
  // The connection can carry another request once this answer is done: an
  // HTTP/1.1 answer, not closing, with a framed body.
  bool keeps_connection() const;

  unsigned status() const { return head_.status(); }
  const ResponseHeadParser& head() const { return head_; }
  Headers take_headers() { return head_.take_headers(); }
  std::uint64_t body_received() const { return decoder_ ? decoder_->received() : 0; }
  std::optional<std::uint64_t> body_announced() const { return decoder_ ? decoder_->announced() : std::nullopt; }

 private:
  void start_body();

  ResponseHeadParser head_;
  bool answer_without_body_;
  HeadPosition position_;
  std::size_t lines_in_head_ = 0;  // complete lines of the head now arriving
  bool saw_line_ = false;          // a complete line of any head came
  bool any_byte_ = false;
  bool closing_ = false;  // the final head says "Connection: close"
  std::optional<AnswerFault> head_fault_;
  std::optional<BodyDecoder> decoder_;
};

}  // namespace keelgard::http::plain
