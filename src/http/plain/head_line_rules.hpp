#pragma once
// The lines of an answer head that curl refuses before our own head parser
// would see them, judged the way curl judges them, so an upstream's broken
// head fails the same way through either client: a NUL byte anywhere, a
// status line that is no HTTP/1.x status line, a field line without a colon.
// Fields that are merely invalid are left to ResponseHeadParser, which drops
// them.

#include <optional>
#include <string_view>

#include "http/plain/answer_fault.hpp"

namespace keelgard::http::plain {

// Where in a head the next line falls.
struct HeadPosition {
  bool status_line = true;  // the next line opens a head
  bool field_seen = false;  // a field line came in this head
  bool http11 = false;      // this head's status line says HTTP/1.1
};

// The verdict on one complete line (its line end included), and where the
// next one falls. A blank line ends a head: the next opens another (after 1xx).
std::optional<AnswerFault> judge_head_line(std::string_view line, HeadPosition& position);

// The verdict on the start of an answer that holds no complete line yet: the
// bytes curl reads as HTTP/0.9 are refused as soon as they show it.
std::optional<AnswerFault> judge_answer_start(std::string_view partial_first_line);

// The verdict on a status line ("HTTP/1.1 200 OK", line end taken off), and
// whether it speaks HTTP/1.1, the one version whose connection stays open.
std::optional<AnswerFault> judge_status_line(std::string_view line, bool& http11);

}  // namespace keelgard::http::plain
