/*
 * Turns what went wrong in an exchange into a ClientError by choosing its kind and wording its
 * cause. Failures up to the answer's head go mostly through sending_failure, which takes the URL;
 * those in the body go through body_failure, which does not. The functions keep no state, so the
 * caller must supply the phase, times and byte counts.
 */
#include "http/plain/plain_failures.hpp"

#include <boost/asio/error.hpp>
#include <fmt/format.h>

#include "http/client_failures.hpp"

namespace keelgard::http::plain {
namespace {

// The system's own text for an error number, as curl quotes it.
std::string system_text(boost::system::error_code error) {
  // Asio's own message for eof is worded differently, so the end of the stream gets its text here.
  if (error == boost::asio::error::eof) return "Connection closed";
  return error.message();
}

// With 300 bytes in and 1000 announced this gives "300 out of 1000 bytes received"; with no
// announced length, "300 bytes received".
std::string received_text(const TimeoutFacts& facts) {
  if (facts.body_announced)
    return fmt::format("{} out of {} bytes received", facts.body_received, *facts.body_announced);
  return fmt::format("{} bytes received", facts.body_received);
}

}  // namespace

ClientError connect_refused(std::string_view url, const PlainUrl& where, Elapsed elapsed) {
  return sending_failure(ClientErrorKind::connect, url,
                         fmt::format("Failed to connect to {} port {} after {} ms: Couldn't connect to server",
                                     where.host, where.port, elapsed.count()));
}

ClientError unresolved_host(std::string_view url, const PlainUrl& where) {
  return sending_failure(ClientErrorKind::connect, url, fmt::format("Could not resolve host: {}", where.host));
}

// The phase picks the wording, and connect_limit matters only while connecting: it tells the
// connect time-out, which names host and port, from the total one running out in the same phase.
// Resolving reads the same under either limit.
ClientError timed_out(std::string_view url, const PlainUrl& where, const TimeoutFacts& facts) {
  const auto ms = facts.elapsed.count();
  switch (facts.phase) {
    case TimedPhase::resolving:
      return sending_failure(ClientErrorKind::timeout, url, fmt::format("Resolving timed out after {} milliseconds", ms));
    case TimedPhase::connecting:
      if (facts.connect_limit)
        return sending_failure(ClientErrorKind::timeout, url,
                               fmt::format("Failed to connect to {} port {} after {} ms: Timeout was reached",
                                           where.host, where.port, ms));
      return sending_failure(ClientErrorKind::timeout, url, fmt::format("Connection timed out after {} milliseconds", ms));
    case TimedPhase::answering:
    // Both phases share the text built below, and differ only in the kind of failure it is wrapped
    // in.
    case TimedPhase::reading_body: break;
  }
  std::string cause = fmt::format("Operation timed out after {} milliseconds with {}", ms, received_text(facts));
  if (facts.phase == TimedPhase::reading_body) return body_failure(ClientErrorKind::timeout, std::move(cause));
  return sending_failure(ClientErrorKind::timeout, url, std::move(cause));
}

// A connection reset or closed before any byte of an answer came back means
// the peer never took the request: a connection failure, as curl has it.
ClientError receive_failed(std::string_view url, boost::system::error_code error, bool head_complete) {
  std::string cause = "Recv failure: " + system_text(error);
  // Once the head is in, the caller already has an answer, so the same socket error counts as a
  // broken body and not as a failed connection.
  if (head_complete) return body_failure(ClientErrorKind::body, std::move(cause));
  return sending_failure(ClientErrorKind::connect, url, std::move(cause));
}

ClientError send_failed(std::string_view url, boost::system::error_code error) {
  return sending_failure(ClientErrorKind::connect, url, "Send failure: " + system_text(error));
}

// The fault's kind selects the error, and its detail becomes the cause, except for an incomplete
// head, where the detail is not used. A new FaultKind needs a case here, or it is reported as a
// body failure.
ClientError answer_failed(std::string_view url, const AnswerFault& fault) {
  switch (fault.kind) {
    case FaultKind::empty_reply: return sending_failure(ClientErrorKind::connect, url, fault.detail);
    case FaultKind::incomplete_head: return incomplete_head(url);
    case FaultKind::weird_head: return sending_failure(ClientErrorKind::request, url, fault.detail);
    case FaultKind::unsupported: return builder_failure(url, fault.detail);
    case FaultKind::refused: return refused_answer(url, fault.detail);
    case FaultKind::body: break;
  }
  return body_failure(ClientErrorKind::body, fault.detail);
}

}  // namespace keelgard::http::plain
