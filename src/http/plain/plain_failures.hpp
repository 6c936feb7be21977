#pragma once
// The plain client's failures in the words the curl client uses for the same
// events (its error kinds, texts and causes), so a log line or an error chain
// reads the same whichever client carried the request.

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/client_error.hpp"
#include "http/plain/answer_fault.hpp"
#include "http/plain/plain_url.hpp"

namespace keelgard::http::plain {

using Elapsed = std::chrono::milliseconds;

// Where an exchange was when its time ran out.
enum class TimedPhase { resolving, connecting, answering, reading_body };

struct TimeoutFacts {
  TimedPhase phase = TimedPhase::answering;
  bool connect_limit = false;  // the connect time-out ran out, not the total one
  Elapsed elapsed{0};
  std::uint64_t body_received = 0;
  std::optional<std::uint64_t> body_announced;
};

ClientError connect_refused(std::string_view url, const PlainUrl& where, Elapsed elapsed);
ClientError unresolved_host(std::string_view url, const PlainUrl& where);
ClientError timed_out(std::string_view url, const PlainUrl& where, const TimeoutFacts& facts);
// A read failed: before the head no answer was obtained, after it the body broke off.
ClientError receive_failed(std::string_view url, boost::system::error_code error, bool head_complete);
ClientError send_failed(std::string_view url, boost::system::error_code error);
ClientError answer_failed(std::string_view url, const AnswerFault& fault);

}  // namespace keelgard::http::plain
