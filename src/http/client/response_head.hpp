#pragma once
// Collects a response head from the header lines libcurl hands over one at a
// time: the status line, the header fields and the blank line that ends them.
// Interim 1xx heads are dropped, so only the final head is ever complete.

#include <string_view>
#include <utility>

#include "http/message.hpp"

namespace keelgard::http {

class ResponseHeadParser {
 public:
  // Feeds one line, with or without its CRLF. Returns true when this line
  // completed the final head.
  bool feed(std::string_view line);

  bool complete() const { return complete_; }
  unsigned status() const { return status_; }
  const Headers& headers() const { return headers_; }
  // The headers of the complete head, handed over once.
  Headers take_headers() { return std::move(headers_); }

 private:
  void start_head(std::string_view status_line);
  void add_field(std::string_view line);

  unsigned status_ = 0;
  Headers headers_;
  bool complete_ = false;
};

}  // namespace keelgard::http
