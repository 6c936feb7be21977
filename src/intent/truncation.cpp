#include "intent/truncation.hpp"

#include <limits>

namespace keelgard::intent {
namespace {

using types::ChatMessage;
using types::MessageRole;

constexpr std::uint64_t kBytesPerBudgetUnit = 2;
constexpr std::uint64_t kPerMessageOverhead = 200;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

}  // namespace

std::vector<ChatMessage> truncate_for_local(std::span<const ChatMessage> messages, std::uint64_t budget) {
  std::uint64_t system_size = 0;
  std::size_t system_count = 0;
  for (const auto& message : messages) {
    if (message.role != MessageRole::System) continue;
    system_size += message.content.text_size();
    ++system_count;
  }
  const std::uint64_t limit = saturating_mul(budget, kBytesPerBudgetUnit);
  const std::uint64_t allowance = system_size > limit ? 0 : limit - system_size;

  // Walk back from the newest message; the first one that does not fit ends
  // the walk, so the kept messages are one recent run. Only indices are kept
  // until we know which messages survive, so nothing is copied in vain.
  std::size_t first_taken = messages.size();
  std::uint64_t total = 0;
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == MessageRole::System) continue;
    total += messages[i].content.text_size() + kPerMessageOverhead;
    if (total > allowance) break;
    first_taken = i;
  }
  // The kept run must open with a user message.
  while (first_taken < messages.size() && messages[first_taken].role != MessageRole::User) ++first_taken;

  std::vector<ChatMessage> result;
  result.reserve(system_count + (messages.size() - first_taken));
  for (const auto& message : messages) {
    if (message.role == MessageRole::System) result.push_back(message);
  }
  for (std::size_t i = first_taken; i < messages.size(); ++i) {
    if (messages[i].role != MessageRole::System) result.push_back(messages[i]);
  }
  return result;
}

std::string modified_model_name(std::string_view model) { return std::string(model); }

std::uint64_t local_budget(std::size_t max_context) {
  const auto context = static_cast<std::uint64_t>(max_context);
  if (context > std::numeric_limits<std::uint64_t>::max() / 3) return context / 4 * 3;
  return context * 3 / 4;
}

}  // namespace keelgard::intent
