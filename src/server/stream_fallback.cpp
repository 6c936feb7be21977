/*
 * Makes the second, remote attempt of a streamed request and turns its outcome into the client's
 * answer. Both entry points get the URL and headers from remote_call, post the request and record
 * the answer's rate limits before streaming it. They differ in how they treat a refusal: after a
 * failed local connection an answer of any status is streamed on, while after a context overflow
 * one outside 2xx goes back whole as JSON. Neither tries a third endpoint.
 */
#include "server/stream_fallback.hpp"

#include "log/log.hpp"
#include "log/log_text.hpp"
#include "server/chat_request_headers.hpp"
#include "server/stream_answer.hpp"
#include "server/upstream_exchange.hpp"
#include "server/url_redaction.hpp"
#include "types/chat_request_writer.hpp"

namespace keelgard::server {
namespace {

struct RemoteCall {
  std::string url;
  http::Headers headers;
  const char* auth_source;
};

RemoteCall remote_call(const AppState& state, const StreamFallback& fallback) {
  const auto selection = state.config.resolve_upstream(fallback.model_label, client_key(fallback.authorization));
  // The label names where the key came from without holding the key, so it can be logged. A
  // configured key wins over the client's authorization; with neither it reads "none".
  const char* auth_source = selection.api_key        ? "upstream-config"
                            : fallback.authorization ? "client-passthrough"
                                                     : "none";
  return RemoteCall{chat_completions_url(selection.url), remote_request_headers(selection, fallback.authorization),
                    auth_source};
}

}  // namespace

boost::asio::awaitable<HandlerResult> fall_back_after_connect_failure(WorkerContext& worker, StreamFallback fallback) {
  const AppState& state = *worker.state;
  RemoteCall call = remote_call(state, fallback);
  auto sent = co_await worker.upstream_client.post(std::move(call.url), std::move(call.headers),
                                                   types::to_json(fallback.request));
  if (!sent) {
    // A cancelled call stays an HTTP error, told apart from the other send failures, which become
    // upstream errors carrying the failure's text.
    if (sent.error().is_cancelled()) co_return std::unexpected(error::Error::http(sent.error()));
    co_return std::unexpected(error::Error::upstream("Fallback to remote stream failed: " + sent.error().text));
  }
  // Must come before the return, which moves model_label into the answer.
  state.stats->write([&](Stats& stats) { stats.record_rate_limits(fallback.model_label, sent->headers()); });
  co_return streaming_answer(*sent, state.stats, std::move(fallback.model_label), false);
}

boost::asio::awaitable<HandlerResult> fall_back_after_context_overflow(WorkerContext& worker, StreamFallback fallback) {
  const AppState& state = *worker.state;
  RemoteCall call = remote_call(state, fallback);
  // Logged before the post, because the post moves call.url away.
  KG_ERROR(log::Target::server, "Fallback request: url={} model={} auth_source={}",
           log::one_line(redact_url_credentials(call.url)), log::one_line(fallback.model_label), call.auth_source);

  auto sent = co_await worker.upstream_client.post(std::move(call.url), std::move(call.headers),
                                                   types::to_json(fallback.request));
  if (!sent) {
    if (sent.error().is_cancelled()) co_return std::unexpected(error::Error::http(sent.error()));
    co_return std::unexpected(error::Error::upstream("Fallback to remote failed: " + sent.error().text));
  }

  const unsigned status = sent->status();
  if (status < 200 || status > 299) {
    auto body = co_await sent->read_all();
    if (!body && body.error().is_cancelled()) co_return std::unexpected(error::Error::http(body.error()));
    // An unreadable body becomes an empty one, so the client still gets the upstream's status.
    std::string bytes = body ? std::move(*body) : std::string();
    KG_ERROR(log::Target::server, "Fallback to remote failed: status={} body={}", status_with_reason(status),
             log::one_line(lossy_utf8(bytes)));
    co_return json_error_answer(status, std::move(bytes));
  }

  KG_ERROR(log::Target::server, "Fallback to remote succeeded: status={}", status_with_reason(status));
  state.stats->write([&](Stats& stats) { stats.record_rate_limits(fallback.model_label, sent->headers()); });
  co_return streaming_answer(*sent, state.stats, std::move(fallback.model_label), false);
}

}  // namespace keelgard::server
