/*
 * Chooses which items of a conversation to send, by estimated size. System items and pinned text
 * are charged first, then the newest other items fill the remainder until one does not fit, and
 * the run is trimmed to a proper opening. Sums clamp at the 64-bit maximum, since a wrapped total
 * would look small and let too much through.
 */
#include "intent/truncation.hpp"

#include <limits>

namespace keelgard::intent {
namespace {

using types::MessageRole;

constexpr std::uint64_t kBytesPerBudgetUnit = 2;
constexpr std::uint64_t kPerMessageOverhead = 200;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool opens_conversation(const SizedMessage& item) { return item.role == MessageRole::User && !item.answers_earlier; }

}  // namespace

std::vector<std::size_t> kept_for_local(std::span<const SizedMessage> items, std::uint64_t budget,
                                        std::uint64_t pinned_size) {
  std::uint64_t fixed_size = pinned_size;
  std::size_t system_count = 0;
  for (const auto& item : items) {
    if (item.role != MessageRole::System) continue;
    fixed_size = saturating_add(fixed_size, item.size);
    ++system_count;
  }
  const std::uint64_t limit = saturating_mul(budget, kBytesPerBudgetUnit);
  // With budget 1000 and fixed size 300 the allowance is 1700: two items of 600 bytes cost 800
  // each and fit, but a third of 101 bytes would reach 1901 and end the walk. Fixed text over the
  // limit leaves 0 instead of wrapping around.
  const std::uint64_t allowance = fixed_size > limit ? 0 : limit - fixed_size;

  // Walk back from the newest item; the first one that does not fit ends the
  // walk, so the kept items are one recent run.
  std::size_t first_taken = items.size();
  std::uint64_t total = 0;
  for (std::size_t i = items.size(); i-- > 0;) {
    if (items[i].role == MessageRole::System) continue;
    total = saturating_add(total, saturating_add(items[i].size, kPerMessageOverhead));
    if (total > allowance) break;
    first_taken = i;
  }
  // The kept run must open with a user message that answers nothing left out.
  while (first_taken < items.size() && !opens_conversation(items[first_taken])) ++first_taken;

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

std::uint64_t local_budget(std::size_t max_context) {
  const auto context = static_cast<std::uint64_t>(max_context);
  // Dividing first avoids overflow but rounds more: a context of 7 gives 5 by the formula below
  // and would give 3 by this one.
  if (context > std::numeric_limits<std::uint64_t>::max() / 3) return context / 4 * 3;
  return context * 3 / 4;
}

}  // namespace keelgard::intent
