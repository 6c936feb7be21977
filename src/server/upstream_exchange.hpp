#pragma once
// Pieces both attempt executors share: the outgoing call of an attempt,
// which answer headers go back to the client, and the small texts of the log
// lines.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "http/message.hpp"
#include "routing/plan.hpp"
#include "dialects/dialect.hpp"

namespace keelgard::server {

// One step of an attempt, with the client's leaving as a value: a wait the
// request's cancellation ended gives nothing instead of throwing, so the
// attempt steps decide what follows (routing::AttemptOutcome::client_gone).
template <typename T>
boost::asio::awaitable<std::optional<T>> unless_client_gone(boost::asio::awaitable<T> step) {
  try {
    co_return co_await std::move(step);
  } catch (const boost::system::system_error& failure) {
    if (failure.code() != boost::asio::error::operation_aborted) throw;
  }
  co_return std::nullopt;
}

// Ends the request's coroutine as its cancellation would have.
[[noreturn]] void abandon_request();

// What one attempt sends, and where.
struct OutgoingCall {
  std::string url;
  http::Headers headers;
  std::string body;
};

OutgoingCall outgoing_call(const routing::Attempt& attempt, const dialects::Dialect& dialect, bool streamed);

// The upstream a remote attempt goes to; null for the local endpoint.
const config::UpstreamSelection* remote_selection(const routing::Attempt& attempt);

// The line that says what fast routing found: "Fast routing: ..." for a
// streamed request, "Fast routing (non-stream): ..." for a whole one.
void log_fast_routing(const routing::FastRouting& fast, bool streamed);

// Seconds since `start` on the monotonic clock, as the log lines print them.
float elapsed_seconds(std::chrono::steady_clock::time_point start);

// "200 OK", "429 Too Many Requests", ...
std::string status_with_reason(unsigned status);

// A local answer that says the conversation was too long for the local model.
bool is_context_overflow(unsigned status, std::string_view body);

}  // namespace keelgard::server
