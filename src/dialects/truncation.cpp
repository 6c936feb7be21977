#include "dialects/truncation.hpp"

#include <limits>

namespace keelgard::dialects {
namespace {

using types::MessageRole;

// Two bytes of text per budget unit, and a flat charge for every item's
// framing; chat's cut has always counted this way.
constexpr std::uint64_t kBytesPerBudgetUnit = 2;
constexpr std::uint64_t kPerItemOverhead = 200;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

std::vector<std::size_t> kept_for_local(std::span<const ConversationItem> items, std::uint64_t pinned_size,
                                        std::uint64_t budget) {
  std::uint64_t fixed_size = pinned_size;
  std::size_t system_count = 0;
  for (const auto& item : items) {
    if (item.role != MessageRole::System) continue;
    fixed_size = saturating_add(fixed_size, item.size);
    ++system_count;
  }
  const std::uint64_t limit = saturating_mul(budget, kBytesPerBudgetUnit);
  const std::uint64_t allowance = fixed_size > limit ? 0 : limit - fixed_size;

  // Walk back from the newest item; the first one that does not fit ends the
  // walk, so the kept items are one recent run.
  std::size_t first_taken = items.size();
  std::uint64_t total = 0;
  for (std::size_t i = items.size(); i-- > 0;) {
    if (items[i].role == MessageRole::System) continue;
    total = saturating_add(total, saturating_add(items[i].size, kPerItemOverhead));
    if (total > allowance) break;
    first_taken = i;
  }
  // The run must open where a conversation can begin; an item that answers
  // something left out would be refused by the model server.
  while (first_taken < items.size() && !items[first_taken].opens_conversation) ++first_taken;

  std::vector<std::size_t> kept;
  kept.reserve(system_count + (items.size() - first_taken));
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].role == MessageRole::System) kept.push_back(i);
  }
  for (std::size_t i = first_taken; i < items.size(); ++i) {
    if (items[i].role != MessageRole::System) kept.push_back(i);
  }
  return kept;
}

}  // namespace keelgard::dialects
