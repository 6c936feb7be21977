/*
 * Sends a streamed chat request to the local model or the remote upstream and streams back what
 * answers. First route_fast may swap in the local model and a shortened message list, returning
 * the full list, which is what a later fallback needs. A request steered this way gets one remote
 * fallback, after a failed send or a context overflow, rebuilt by fallback_of under the client's
 * model label. A request that named the local model itself is never moved to the remote side, and
 * a failed remote send ends in an error.
 */
#include <limits>
#include <utility>
#include <vector>

#include "intent/fast_classifier.hpp"
#include "intent/fast_local_eligibility.hpp"
#include "intent/truncation.hpp"
#include "log/log.hpp"
#include "log/log_text.hpp"
#include "server/chat_paths.hpp"
#include "server/chat_request_headers.hpp"
#include "server/probe.hpp"
#include "server/stream_answer.hpp"
#include "server/stream_fallback.hpp"
#include "server/upstream_exchange.hpp"
#include "types/chat_request_writer.hpp"
#include "types/intent.hpp"

namespace keelgard::server {
namespace {

// Steers a request whose intent the local model handles well to the local
// model, cut down to its budget. Gives the messages the client sent when it
// did, so a failed local attempt can still send them all to the remote side.
std::optional<std::vector<types::ChatMessage>> route_fast(types::ChatCompletionRequest& request,
                                                          const config::Config& config) {
  const auto classification = intent::FastClassifier::classify_fast(request.messages);
  if (!intent::fast_local_eligible(classification, config.routing)) return std::nullopt;

  const auto label = types::intent_label(classification.intent);
  const std::size_t received = request.messages.size();
  auto kept = intent::truncate_for_local(request.messages, intent::local_budget(config.llm.max_context));
  // Nothing fits the budget, so the request is left as it came and goes remote. Setting the model
  // before this check would send it to the local endpoint all the same.
  if (kept.empty()) {
    KG_INFO(log::Target::server,
            "Fast routing: intent={} conf={:.2f} \u2014 all {} messages exceed local budget, falling back to remote",
            label, classification.confidence, received);
    return std::nullopt;
  }
  KG_INFO(log::Target::server, "Fast routing: intent={} conf={:.2f} \u2192 local LLM, messages {}/{}", label,
          classification.confidence, kept.size(), received);
  request.model = config.llm.model;
  return std::exchange(request.messages, std::move(kept));
}

// Where the first attempt goes, with the headers of that kind of endpoint.
struct Destination {
  std::string url;
  http::Headers headers;
  std::string remote_base_url;  // empty for the local endpoint
};

// The remote base URL is kept beside the full URL because the post consumes url, while the probe
// after a failed send still needs a host.
Destination destination(const AppState& state, bool local, const std::string& model_label,
                        const std::optional<std::string>& authorization) {
  if (local) return Destination{state.config.llm.endpoint, local_request_headers(), {}};
  auto selection = state.config.resolve_upstream(model_label, client_key(authorization));
  // Braced initialisers run left to right, so selection.url may be moved only in the last one,
  // after both helpers have read it.
  return Destination{chat_completions_url(selection.url), remote_request_headers(selection, authorization),
                     std::move(selection.url)};
}

// The client's own request, as the remote side gets it after a local failure.
StreamFallback fallback_of(types::ChatCompletionRequest request, std::vector<types::ChatMessage> received,
                           std::string model_label, std::optional<std::string> authorization) {
  // Copied here because the return below moves the label. The request keeps the stream_options it
  // carried on the first attempt, so the fallback goes out with the same ones.
  request.model = model_label;
  request.messages = std::move(received);
  return StreamFallback{std::move(request), std::move(authorization), std::move(model_label)};
}

}  // namespace

boost::asio::awaitable<HandlerResult> stream_chat_completions(WorkerContext& worker,
                                                              types::ChatCompletionRequest request,
                                                              std::optional<std::string> authorization) {
  const AppState& state = *worker.state;
  const auto& llm = state.config.llm;
  // Taken before route_fast, which may overwrite request.model with the local name; the label
  // stays derived from the client's model for the logs, the remote lookup and the fallback.
  std::string model_label = intent::modified_model_name(request.model);
  const bool explicit_local = request.model == llm.model;
  std::optional<std::vector<types::ChatMessage>> received;
  if (!explicit_local) received = route_fast(request, state.config);
  // Compared again because route_fast may have changed the model. With llm.model "a", a client
  // asking for "b" that is steered gives explicit_local false, local true and received filled. So
  // local without explicit_local means received holds the full list, which both fallbacks below
  // dereference.
  const bool local = request.model == llm.model;

  // Counted before the call, so an attempt that fails counts as well.
  state.stats->write([&](Stats& stats) {
    if (local)
      stats.record_llm_stream(llm.model);
    else
      stats.record_stream(model_label);
  });
  const auto start = std::chrono::steady_clock::now();

  Destination target = destination(state, local, model_label, authorization);
  // Without it the stream would not report its usage, and nothing could be counted.
  if (!request.stream_options) request.stream_options = types::StreamOptions{.include_usage = true};
  const std::size_t body_bytes = body_size_estimate(request.messages);

  // The request is serialised and not moved, because a fallback is rebuilt from the same object.
  auto sent =
      co_await worker.upstream_client.post(std::move(target.url), std::move(target.headers), types::to_json(request));
  if (!sent) {
    const http::ClientError& failure = sent.error();
    if (failure.is_cancelled()) co_return std::unexpected(error::Error::http(failure));
    const auto elapsed = elapsed_seconds(start);
    if (local) {
      KG_ERROR(log::Target::server, "Local LLM stream failed (model={} elapsed={:.1f}s connect={} timeout={}): {} {}",
               log::one_line(model_label), elapsed, failure.is_connect(), failure.is_timeout(),
               http::error_chain(failure),
               explicit_local ? "\u2014 explicit local request, not falling back" : "\u2014 falling back to remote");
      if (explicit_local) co_return std::unexpected(error::Error::upstream("Local LLM unavailable: " + failure.text));
      co_return co_await fall_back_after_connect_failure(
          worker,
          fallback_of(std::move(request), std::move(*received), std::move(model_label), std::move(authorization)));
    }
    KG_ERROR(log::Target::server,
             "Stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={} body={} "
             "decode={}): {} | debug: {}",
             log::one_line(model_label), elapsed, body_bytes, failure.is_connect(), failure.is_timeout(),
             failure.is_body(), failure.is_decode(), http::error_chain(failure), failure.diagnostic());
    probe_upstream(worker.executor, probe_target(target.remote_base_url));
    co_return std::unexpected(error::Error::upstream("Failed to call upstream: " + failure.text));
  }

  const unsigned status = sent->status();
  // Recorded for any remote status, a 429 included, and before the label may be moved into the
  // answer.
  if (!local) state.stats->write([&](Stats& stats) { stats.record_rate_limits(model_label, sent->headers()); });

  // Only a 400 is read whole here. A steered request that gets a local 500 does not go remote; it
  // falls through to the streamed answer at the end.
  if (local && status == 400) {
    // The local model refuses conversations it cannot fit; only one we chose
    // to send there may try the remote side instead.
    auto body = co_await sent->read_all();
    if (!body && body.error().is_cancelled()) co_return std::unexpected(error::Error::http(body.error()));
    std::string bytes = body ? std::move(*body) : std::string();
    KG_ERROR(log::Target::server, "Local LLM 400 (model={}): {}", log::one_line(model_label),
             log::one_line(lossy_utf8(bytes)));
    if (!is_context_overflow(status, bytes)) co_return json_error_answer(status, std::move(bytes));
    if (explicit_local) {
      KG_ERROR(log::Target::server, "Context overflow on explicit local request (model={}) \u2014 not falling back",
               log::one_line(model_label));
      co_return json_error_answer(status, std::move(bytes));
    }
    KG_ERROR(log::Target::server, "Context overflow \u2014 falling back to remote for model={}",
             log::one_line(model_label));
    co_return co_await fall_back_after_context_overflow(
        worker,
        fallback_of(std::move(request), std::move(*received), std::move(model_label), std::move(authorization)));
  }

  // This only logs; the refusal is still handed on as a stream below.
  if (status < 200 || status > 299) {
    KG_ERROR(log::Target::server, "Stream upstream returned non-2xx: {} (model={} local={})",
             status_with_reason(status), log::one_line(model_label), local);
  }
  // A steered request is reported under llm.model and not its label, matching the name its stream
  // was counted under before the call.
  co_return streaming_answer(*sent, state.stats, local ? llm.model : std::move(model_label), local);
}

}  // namespace keelgard::server
