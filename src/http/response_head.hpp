#pragma once
// Collects a response head from its lines, fed one at a time (as libcurl
// hands them over, or as the plain client splits them off what it reads):
// the status line, the header fields and the blank line that ends them.
// Interim 1xx heads are dropped, so only the final head is ever complete.
//
// The head is bounded: past its byte or field limit, or with a line that is
// no header field at all, it is refused, and the transfer must end at once. A
// field whose name is no token or whose value holds control bytes is dropped
// and counted, so nothing that could split a head downstream is ever handed on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/message.hpp"

namespace keelgard::http {

struct HeadLimits {
  std::size_t max_bytes = 0;   // every line of every head so far, line ends included; 0: none
  std::size_t max_fields = 0;  // fields of one head; 0: none
};

class ResponseHeadParser {
 public:
  ResponseHeadParser() = default;
  explicit ResponseHeadParser(HeadLimits limits) : limits_(limits) {}

  // Feeds one line, with or without its CRLF. Returns true when this line
  // completed the final head.
  bool feed(std::string_view line);
  // Bytes of a line still arriving: the head is refused at once when they
  // would take it past its byte limit, so an endless line is never held.
  void pending_line(std::size_t bytes);

  bool complete() const { return complete_; }
  // Why the head was refused; once set, nothing more is read.
  const std::optional<std::string>& refusal() const { return refusal_; }
  unsigned status() const { return status_; }
  const Headers& headers() const { return headers_; }
  // The headers of the complete head, handed over once.
  Headers take_headers() { return std::move(headers_); }

  // Fields of the final head dropped as invalid, and the first one's name as
  // it came (raw bytes: escape it before it reaches a log line).
  std::size_t dropped_fields() const { return dropped_; }
  std::string_view first_dropped_name() const { return first_dropped_name_; }

 private:
  void start_head(std::string_view status_line);
  void add_field(std::string_view line);
  bool over_byte_limit(std::size_t bytes);
  void refuse(std::string reason);

  HeadLimits limits_;
  std::size_t bytes_ = 0;
  std::size_t fields_ = 0;
  unsigned status_ = 0;
  Headers headers_;
  bool complete_ = false;
  std::optional<std::string> refusal_;
  std::size_t dropped_ = 0;
  std::string first_dropped_name_;
};

}  // namespace keelgard::http
