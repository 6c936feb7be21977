#pragma once
// Pieces every path that calls a chat-completion server shares: the outgoing
// headers, the target URL, which answer headers go back to the client, and
// the small texts of the log lines.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "error/error.hpp"
#include "http/client_error.hpp"
#include "http/message.hpp"

namespace keelgard::server {

// Content type, then the upstream's key as a bearer token (or else the
// client's own authorization value), then the upstream's user agent.
http::Headers remote_request_headers(const config::UpstreamSelection& selection,
                                     const std::optional<std::string>& authorization);

// The local model gets the content type alone: no key, no user agent.
http::Headers local_request_headers();

// "{base}/chat/completions", the base taken as configured.
std::string chat_completions_url(std::string_view base_url);

// Rate-limit headers of an upstream answer ("x-ratelimit-*", "x-request-limit*",
// "retry-after", "retry-after-ms" with plain values), every value in the
// upstream's order.
void copy_rate_limit_headers(const http::Headers& from, http::Headers& to);

// Seconds since `start` on the monotonic clock, as the log lines print them.
float elapsed_seconds(std::chrono::steady_clock::time_point start);

// "200 OK", "429 Too Many Requests", ...
std::string status_with_reason(unsigned status);

// A local answer that says the conversation was too long for the local model.
bool is_context_overflow(unsigned status, std::string_view body);

// Byte length of the text of every message: the size estimate of the log lines.
template <class Messages>
std::size_t body_size_estimate(const Messages& messages) {
  std::size_t total = 0;
  for (const auto& message : messages) total += message.content.text_size();
  return total;
}

// The error a failed call ends in: `prefix` and the client error's own text,
// or, for a call dropped because our client went away, that cancellation.
error::Error call_failure(std::string_view prefix, const http::ClientError& failure);

// True for the error of a call that was dropped because our own client went
// away: nothing more may be logged or counted for it.
bool is_cancellation(const error::Error& error);

}  // namespace keelgard::server
