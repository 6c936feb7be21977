#include <algorithm>
#include <limits>

#include "intent/fast_classifier.hpp"
#include "intent/fast_local_eligibility.hpp"
#include "intent/truncation.hpp"
#include "log/log.hpp"
#include "log/log_text.hpp"
#include "server/chat_paths.hpp"
#include "server/chat_request_headers.hpp"
#include "server/upstream_exchange.hpp"
#include "types/intent.hpp"

namespace keelgard::server {
namespace {

// The request as fast routing sends it to the local model: the kept messages
// under the local model's name, every other field as received.
types::ChatCompletionRequest local_request(types::ChatCompletionRequest& request,
                                           std::vector<types::ChatMessage> kept, const std::string& local_model) {
  auto all_messages = std::move(request.messages);
  request.messages.clear();
  types::ChatCompletionRequest local = request;
  request.messages = std::move(all_messages);
  local.messages = std::move(kept);
  local.model = local_model;
  return local;
}

}  // namespace

boost::asio::awaitable<HandlerResult> chat_completions_handler(WorkerContext& worker, http::Headers headers,
                                                               types::ChatCompletionRequest request) {
  const AppState& state = *worker.state;
  auto authorization = authorization_value(headers);
  state.request_count->write([](std::uint64_t& count) { ++count; });
  const bool bypass = bypass_requested(headers);
  const bool stream = request.stream.value_or(false);
  KG_INFO(log::Target::server, "Chat completion request: model={}, messages={}, stream={}, bypass={}",
          log::one_line(request.model), request.messages.size(), stream, bypass);

  if (stream) co_return co_await stream_chat_completions(worker, std::move(request), std::move(authorization));
  if (bypass) co_return co_await upstream_passthrough(worker, std::move(request), std::move(authorization));

  const auto classification = intent::FastClassifier::classify_fast(request.messages);
  const auto& llm = state.config.llm;
  if (request.model == llm.model) co_return co_await local_llm_passthrough(worker, std::move(request));

  if (intent::fast_local_eligible(classification, state.config.routing)) {
    const auto label = types::intent_label(classification.intent);
    const std::size_t received = request.messages.size();
    auto kept = intent::truncate_for_local(request.messages, intent::local_budget(llm.max_context));
    if (kept.empty()) {
      KG_INFO(log::Target::server,
              "Fast routing (non-stream): intent={} conf={:.2f} \u2014 all {} messages exceed local budget, "
              "falling back",
              label, classification.confidence, received);
    } else {
      KG_INFO(log::Target::server, "Fast routing (non-stream): intent={} conf={:.2f} \u2192 local LLM, messages {}/{}",
              label, classification.confidence, kept.size(), received);
      auto local = co_await local_llm_passthrough(worker, local_request(request, std::move(kept), llm.model),
                                                  LocalOverflow::fall_back);
      if (local || is_cancellation(local.error())) co_return local;
      KG_WARN(log::Target::server, "Fast routing (non-stream): local LLM unavailable ({}), falling back to remote",
              local.error().text());
    }
  }
  co_return co_await non_stream_chat_completions(worker, std::move(request), std::move(authorization));
}

}  // namespace keelgard::server
