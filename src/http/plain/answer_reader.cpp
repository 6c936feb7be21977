/*
 * Turns the bytes of one answer into a head, body bytes and at most one reported fault. take_head
 * feeds complete lines to the parser until the final head is done, then start_body picks the
 * decoder that take_body uses. The caller offers unused bytes again and calls end_of_stream when
 * the connection ends. A head fault is kept and hides whatever the decoder reports.
 */
#include "http/plain/answer_reader.hpp"

#include "text/ascii.hpp"

namespace keelgard::http::plain {
namespace {

// Whether a Connection field's list names "close".
bool names_close(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    // Without a comma substr takes the whole rest, so the last item needs no special case:
    // "keep-alive, Close" is tested as "keep-alive", then as "Close", which matches.
    if (text::equals_ignoring_ascii_case(text::trim(value.substr(0, comma)), "close")) return true;
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
  return false;
}

}  // namespace

AnswerReader::AnswerReader(HeadLimits limits, bool answer_without_body)
    : head_(limits), answer_without_body_(answer_without_body) {}

std::size_t AnswerReader::take_body(std::string_view bytes, std::string& body) {
  if (!head_complete() || !decoder_) return 0;
  return decoder_->decode(bytes, body);
}

// Each line is judged in the same order whether it came whole or in pieces,
// so how the reads cut the answer never changes the verdict: the answer's
// first bytes, then the head's size, then the line itself.
std::size_t AnswerReader::take_head(std::string_view bytes) {
  any_byte_ = any_byte_ || !bytes.empty();
  std::size_t used = 0;
  while (!head_fault_ && !head_.complete()) {
    const std::string_view rest = bytes.substr(used);
    const auto line_end = rest.find('\n');
    const std::string_view line = line_end == std::string_view::npos ? rest : rest.substr(0, line_end + 1);
    // Runs on a partial line too, so a wrong start can be refused before any newline comes.
    if (!saw_line_) head_fault_ = judge_answer_start(line);
    if (head_fault_) break;
    // Reports the size of a line still arriving, so one that never ends can still run into the
    // head's bounds.
    head_.pending_line(line.size());
    if (head_.refusal()) {
      head_fault_ = AnswerFault{FaultKind::refused, *head_.refusal()};
      break;
    }
    // The partial line is not counted as used, so the caller must offer it again from its first
    // byte.
    if (line_end == std::string_view::npos) break;
    if (auto fault = judge_head_line(line, position_)) {
      head_fault_ = std::move(fault);
      break;
    }
    used += line.size();
    ++lines_in_head_;
    saw_line_ = true;
    if (head_.feed(line)) {
      start_body();
      break;
    }
    if (head_.refusal()) head_fault_ = AnswerFault{FaultKind::refused, *head_.refusal()};
    if (position_.status_line) lines_in_head_ = 0;  // an interim head ended
  }
  return used;
}

void AnswerReader::start_body() {
  for (const auto& header : head_.headers())
    if (header.name == "connection" && names_close(header.value)) closing_ = true;
  AnswerFault fault;
  decoder_ = BodyDecoder::for_answer(head_.status(), head_.headers(), answer_without_body_, fault);
  // Setting the fault makes head_complete() false although the parser has its whole head.
  if (!decoder_) head_fault_ = std::move(fault);
}

void AnswerReader::end_of_stream() {
  if (head_fault_) return;
  if (head_.complete()) {
    if (decoder_) decoder_->end_of_stream();
    return;
  }
  // The count restarts after an interim head, so a connection that ends right after a 100 head is
  // an empty reply, while one that ends after the next status line is an incomplete head.
  head_fault_ = lines_in_head_ == 0 ? AnswerFault{FaultKind::empty_reply, "Empty reply from server"}
                                    : AnswerFault{FaultKind::incomplete_head, {}};
}

std::optional<AnswerFault> AnswerReader::fault() const {
  if (head_fault_) return head_fault_;
  if (decoder_) return decoder_->fault();
  return std::nullopt;
}

bool AnswerReader::keeps_connection() const {
  // done() comes first because it ensures that decoder_ is set before its framing is read.
  return done() && !fault() && position_.http11 && !closing_ &&
         decoder_->framing() != BodyDecoder::Framing::until_close;
}

}  // namespace keelgard::http::plain
