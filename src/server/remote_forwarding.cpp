/*
 * Sends a chat request to the upstream its model resolves to, reads the whole answer and returns
 * it as JSON under the upstream's status. Both handlers go the same way: resolve the target, post,
 * copy status and headers, read the body, record statistics, build the answer. They differ in what
 * they record, remote usage in one and a bypass in the other. The status is not examined, so an
 * error answer that arrives is handed on like any other, while a failed post or read becomes an
 * error result.
 */
#include "intent/truncation.hpp"
#include "log/log.hpp"
#include "log/log_text.hpp"
#include "server/chat_paths.hpp"
#include "server/chat_request_headers.hpp"
#include "server/upstream_exchange.hpp"
#include "server/usage_report.hpp"
#include "types/chat_request_writer.hpp"

namespace keelgard::server {
namespace {

// Where one call goes. The URL and headers are moved into the post, while the model stays behind
// for logs and statistics.
struct RemoteTarget {
  std::string model;
  std::string url;
  http::Headers headers;
};

// The modified model name and the client's key together select the upstream, and that same name is
// the one the statistics are kept under. The request itself is left unchanged.
RemoteTarget resolve_target(const AppState& state, const types::ChatCompletionRequest& request,
                            const std::optional<std::string>& authorization) {
  std::string model = intent::modified_model_name(request.model);
  const auto selection = state.config.resolve_upstream(model, client_key(authorization));
  return RemoteTarget{std::move(model), chat_completions_url(selection.url),
                      remote_request_headers(selection, authorization)};
}

// Starts from an empty header set instead of the upstream's, so a header that described the
// upstream's own framing is not carried over to the new body. The content type is JSON whatever
// the upstream declared.
http::Response answer_from(unsigned status, const http::Headers& upstream_headers, std::string body) {
  http::Response response;
  response.status = status;
  response.headers.add("content-type", "application/json");
  copy_rate_limit_headers(upstream_headers, response.headers);
  response.body = std::move(body);
  return response;
}

}  // namespace

boost::asio::awaitable<HandlerResult> non_stream_chat_completions(WorkerContext& worker,
                                                                  types::ChatCompletionRequest request,
                                                                  std::optional<std::string> authorization) {
  const AppState& state = *worker.state;
  RemoteTarget target = resolve_target(state, request, authorization);
  const std::size_t body_bytes = body_size_estimate(request.messages);
  // Started after the target is resolved, so the logged time covers the upstream call and the
  // reading of its body.
  const auto start = std::chrono::steady_clock::now();

  auto sent = co_await worker.upstream_client.post(std::move(target.url), std::move(target.headers),
                                                   types::to_json(request));
  if (!sent) {
    const auto& failure = sent.error();
    // A cancelled call leaves before the error log, so it does not show up there as a failed
    // connect.
    if (failure.is_cancelled()) co_return std::unexpected(error::Error::http(failure));
    KG_ERROR(log::Target::server,
             "Non-stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={}): {}",
             log::one_line(target.model), elapsed_seconds(start), body_bytes, failure.is_connect(),
             failure.is_timeout(), http::error_chain(failure));
    co_return std::unexpected(call_failure("Failed to call upstream: ", failure));
  }

  const unsigned status = sent->status();
  // Copied before the body is read, because the answer and the rate limit statistics both need the
  // headers afterwards.
  const http::Headers upstream_headers = sent->headers();
  auto body = co_await sent->read_all();
  if (!body) co_return std::unexpected(call_failure("Failed to read upstream response: ", body.error()));

  // Without readable usage no remote record is made. When only one count is reported the other
  // becomes 0: 12 prompt tokens and no completion count are recorded as 12 and 0.
  if (const auto usage = worker.usage_reader.read(*body)) {
    state.stats->write([&](Stats& stats) {
      stats.record_remote(target.model, usage->prompt_tokens.value_or(0), usage->completion_tokens.value_or(0));
    });
  }
  KG_INFO(log::Target::server, "Non-stream complete (model={} elapsed={:.1f}s status={})",
          log::one_line(target.model), elapsed_seconds(start), status_with_reason(status));

  // Moves the body away, so usage has to be read from it before this point.
  http::Response response = answer_from(status, upstream_headers, std::move(*body));
  if (const auto request_id = upstream_headers.find("x-request-id"))
    response.headers.add("x-keelgard-request-id", *request_id);
  // Separate from the usage record, so rate limits are noted even when the body reported no usage.
  state.stats->write([&](Stats& stats) { stats.record_rate_limits(target.model, upstream_headers); });
  co_return response;
}

boost::asio::awaitable<HandlerResult> upstream_passthrough(WorkerContext& worker, types::ChatCompletionRequest request,
                                                           std::optional<std::string> authorization) {
  const AppState& state = *worker.state;
  RemoteTarget target = resolve_target(state, request, authorization);

  auto sent = co_await worker.upstream_client.post(std::move(target.url), std::move(target.headers),
                                                   types::to_json(request));
  if (!sent) co_return std::unexpected(call_failure("Failed to call upstream: ", sent.error()));

  const unsigned status = sent->status();
  const http::Headers upstream_headers = sent->headers();
  auto body = co_await sent->read_all();
  if (!body) co_return std::unexpected(call_failure("Failed to read upstream response: ", body.error()));

  // Missing usage turns into zero counts instead of skipping the record, so an answer read in full
  // is still counted as a bypass. A failed post or read has returned by now and records nothing.
  const auto usage = worker.usage_reader.read(*body).value_or(ReportedUsage{});
  const std::uint64_t prompt_tokens = usage.prompt_tokens.value_or(0);
  const std::uint64_t completion_tokens = usage.completion_tokens.value_or(0);
  state.stats->write([&](Stats& stats) {
    stats.record_bypass(target.model);
    stats.record_bypass_tokens(target.model, prompt_tokens, completion_tokens);
    stats.record_rate_limits(target.model, upstream_headers);
  });
  co_return answer_from(status, upstream_headers, std::move(*body));
}

}  // namespace keelgard::server
