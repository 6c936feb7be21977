// Request analysis on the routing path: classifying the last user message and
// cutting a long conversation down to the local budget.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "intent/fast_classifier.hpp"
#include "dialects/chat/conversation.hpp"

namespace {

using keelgard::dialects::chat::ChatMessage;
using keelgard::dialects::chat::MessageContent;
using keelgard::types::MessageRole;

ChatMessage message(MessageRole role, std::string text) {
  ChatMessage m;
  m.role = role;
  m.content = MessageContent{std::move(text)};
  return m;
}

// 10 KB of prose with capitals and some non-ASCII that matches no keyword, so
// all 74 keywords are searched: the classifier's worst case.
std::string unmatched_text(std::size_t size) {
  static const std::string kChunk = "Ol\u00C9 Zebra Quartz Yonder: Mauve Kiwi Jolly Vox, \u0414\u043E\u043C \u03A3\u03C9. ";
  std::string text;
  while (text.size() < size) text += kChunk;
  return text;
}

void BM_ClassifyUnmatched10KB(benchmark::State& state) {
  const std::vector<ChatMessage> messages = {message(MessageRole::System, "You are helpful."),
                                             message(MessageRole::User, unmatched_text(10 * 1024))};
  for (auto _ : state) {
    auto result = keelgard::dialects::chat::classify_fast(messages);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 10 * 1024));
}
BENCHMARK(BM_ClassifyUnmatched10KB);

void BM_ClassifyShell10KB(benchmark::State& state) {
  const std::vector<ChatMessage> messages = {message(MessageRole::User, unmatched_text(10 * 1024) + " run the tests")};
  for (auto _ : state) {
    auto result = keelgard::dialects::chat::classify_fast(messages);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ClassifyShell10KB);

// 200 messages of 2.5 KB against the default budget (8192 * 3 / 4): only the
// last few fit, the rest are measured and skipped.
void BM_Truncate200Messages(benchmark::State& state) {
  std::vector<ChatMessage> messages = {message(MessageRole::System, "You are helpful.")};
  for (int i = 1; i < 200; ++i) {
    messages.push_back(message(i % 2 == 1 ? MessageRole::User : MessageRole::Assistant, std::string(2500, 'x')));
  }
  const std::uint64_t budget = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto kept = keelgard::dialects::chat::truncate_for_local(messages, budget);
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_Truncate200Messages)->Arg(6144)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
