#pragma once
// Pieces both attempt executors share: the outgoing call of an attempt,
// which answer headers go back to the client, and the small texts of the log
// lines.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "http/message.hpp"
#include "routing/plan.hpp"
#include "dialects/dialect.hpp"

namespace keelgard::server {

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
