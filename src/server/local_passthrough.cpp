/*
 * Sends a chat request to the configured local model and hands its answer back whole, keeping the
 * model's status. Failures to connect or read become errors, as does a context overflow when the
 * caller can fall back. Token usage is recorded only for an answer that is handed on.
 */
#include "intent/truncation.hpp"
#include "log/log.hpp"
#include "log/log_text.hpp"
#include "server/chat_paths.hpp"
#include "server/upstream_exchange.hpp"
#include "server/usage_report.hpp"
#include "types/chat_request_writer.hpp"

namespace keelgard::server {

// The request is taken by value, so the coroutine owns it across its suspensions.
boost::asio::awaitable<HandlerResult> local_llm_passthrough(WorkerContext& worker,
                                                            types::ChatCompletionRequest request,
                                                            LocalOverflow overflow) {
  const AppState& state = *worker.state;
  const std::string model = intent::modified_model_name(request.model);
  const auto start = std::chrono::steady_clock::now();

  auto sent = co_await worker.upstream_client.post(state.config.llm.endpoint, local_request_headers(),
                                                   types::to_json(request));
  if (!sent) {
    const auto& failure = sent.error();
    // A cancelled call keeps its own error and skips the error log, since the model did not fail.
    if (failure.is_cancelled()) co_return std::unexpected(error::Error::http(failure));
    KG_ERROR(log::Target::server, "Local LLM failed (model={} elapsed={:.1f}s connect={} timeout={}): {}",
             log::one_line(model), elapsed_seconds(start), failure.is_connect(), failure.is_timeout(),
             http::error_chain(failure));
    co_return std::unexpected(call_failure("Failed to call local LLM: ", failure));
  }

  const unsigned status = sent->status();
  auto body = co_await sent->read_all();
  if (!body) co_return std::unexpected(call_failure("Failed to read local LLM response: ", body.error()));

  // Without `fall_back` an overflow answer is passed on like any other. The test comes before the
  // statistics, so an answer given up for a fallback is not counted.
  if (overflow == LocalOverflow::fall_back && is_context_overflow(status, *body)) {
    co_return std::unexpected(error::Error::upstream("Local LLM context length exceeded (" +
                                                     status_with_reason(status) + ")"));
  }

  // An answer without readable usage records nothing; a single missing count is taken as 0.
  if (const auto usage = worker.usage_reader.read(*body)) {
    state.stats->write([&](Stats& stats) {
      stats.record_llm(model, usage->prompt_tokens.value_or(0), usage->completion_tokens.value_or(0));
    });
  }
  KG_INFO(log::Target::server, "Local LLM complete (model={} elapsed={:.1f}s)", log::one_line(model),
          elapsed_seconds(start));
  // The body is moved out last, after the overflow test and the usage reader have read it.
  co_return http::Response::with_body(status, "application/json", std::move(*body));
}

}  // namespace keelgard::server
