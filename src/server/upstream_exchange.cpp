/*
 * Turns a planned attempt into the URL, headers and body to send, and supplies the small decisions
 * and log texts that go with it. The attempt's target decides the whole shape of the call: a
 * config::UpstreamSelection makes it remote, otherwise it must hold a routing::LocalEndpoint. The
 * functions keep no state between calls.
 */
#include "server/upstream_exchange.hpp"

#include "log/log.hpp"

namespace keelgard::server {

// Throws the same code that unless_client_gone turns into an empty value, so it has to be called
// outside such a wrapper to end the request.
void abandon_request() { throw boost::system::system_error(boost::asio::error::operation_aborted); }

OutgoingCall outgoing_call(const routing::Attempt& attempt, const dialects::Dialect& dialect, bool streamed) {
  std::string body = dialect.request_body(attempt.body, streamed);
  // Redaction runs on the finished request text and only on the remote path; a body for the local
  // endpoint goes out as the dialect built it.
  if (const auto* selection = remote_selection(attempt)) {
    if (const auto& redaction = dialect.redaction()) body = redaction->redact(body);
    return OutgoingCall{dialect.remote_url(selection->url), dialect.remote_headers(*selection), std::move(body)};
  }
  return OutgoingCall{dialect.local_url(std::get<routing::LocalEndpoint>(attempt.target).url), dialect.local_headers(),
                      std::move(body)};
}

const config::UpstreamSelection* remote_selection(const routing::Attempt& attempt) {
  return std::get_if<config::UpstreamSelection>(&attempt.target);
}

void log_fast_routing(const routing::FastRouting& fast, bool streamed) {
  // Nothing kept means that no message fits the local budget, so the line announces the remote
  // fallback. Otherwise it shows the share kept: 3 of 10 messages prints "messages 3/10".
  if (fast.kept == 0) {
    if (streamed) {
      KG_INFO(log::Target::server,
              "Fast routing: intent={} conf={:.2f} \u2014 all {} messages exceed local budget, falling back to remote",
              fast.intent_label, fast.confidence, fast.received);
    } else {
      KG_INFO(log::Target::server,
              "Fast routing (non-stream): intent={} conf={:.2f} \u2014 all {} messages exceed local budget, "
              "falling back",
              fast.intent_label, fast.confidence, fast.received);
    }
    return;
  }
  KG_INFO(log::Target::server, "Fast routing{}: intent={} conf={:.2f} \u2192 local LLM, messages {}/{}",
          streamed ? "" : " (non-stream)", fast.intent_label, fast.confidence, fast.kept, fast.received);
}

float elapsed_seconds(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Whole seconds and the rest are converted to float apart, then added: 2.5 s becomes 2 +
  // 500000000 / 1e9.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9F;
}

std::string status_with_reason(unsigned status) {
  const char* reason = "";
  switch (status) {
    case 100: reason = "Continue"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 204: reason = "No Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 304: reason = "Not Modified"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 413: reason = "Payload Too Large"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    // A code outside the table still gives a printable text: 418 becomes "418 <unknown status
    // code>".
    default: reason = "<unknown status code>"; break;
  }
  return std::to_string(status) + " " + reason;
}

// Both conditions are needed: a 413 never matches, whatever it says. The words are matched as
// case-sensitive parts of the raw body, so "exceeds" and "exceeded" both count.
bool is_context_overflow(unsigned status, std::string_view body) {
  return status == 400 &&
         (body.find("exceed") != std::string_view::npos || body.find("context") != std::string_view::npos);
}

}  // namespace keelgard::server
