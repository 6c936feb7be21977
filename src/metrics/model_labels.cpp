/*
 * Gives each model name a fixed slot: configured names first, in sorted order, then others as they
 * arrive, and one shared slot once that table is full. Lookups take no lock; only adding a name
 * does. Slots index the counters of Metrics, so a name must never move to another one.
 */
#include "metrics/model_labels.hpp"

#include <algorithm>

namespace keelgard::metrics {

ModelLabels::ModelLabels(std::vector<std::string> configured) : configured_(std::move(configured)) {
  // slot() finds configured names by binary search, which needs this order.
  std::sort(configured_.begin(), configured_.end());
  configured_.erase(std::unique(configured_.begin(), configured_.end()), configured_.end());
  // "other" is the shared label: a model of that name must not get a second series of it.
  std::erase(configured_, kOtherName);
}

std::size_t ModelLabels::find_unconfigured(std::string_view model, std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i)
    if (unconfigured_[i] == model) return i;
  return kMaxUnconfigured;
}

std::size_t ModelLabels::slot(std::string_view model) {
  if (model == kOtherName) return other_slot();
  const auto found = std::lower_bound(configured_.begin(), configured_.end(), model);
  if (found != configured_.end() && *found == model) return static_cast<std::size_t>(found - configured_.begin());

  const std::size_t base = configured_.size();
  // Acquire pairs with the release store below, so the names under this count are fully written
  // when read without the lock.
  std::size_t count = unconfigured_used_.load(std::memory_order_acquire);
  if (const auto i = find_unconfigured(model, count); i < kMaxUnconfigured) return base + i;
  if (count == kMaxUnconfigured) return other_slot();

  std::lock_guard lock(adding_);
  // Another thread may have added it, or filled the table, meanwhile.
  count = unconfigured_used_.load(std::memory_order_relaxed);
  if (const auto i = find_unconfigured(model, count); i < kMaxUnconfigured) return base + i;
  if (count == kMaxUnconfigured) return other_slot();
  // The name must be stored before the count that publishes it, or a reader without the lock could
  // see it half written.
  unconfigured_[count] = std::string(model);
  unconfigured_used_.store(count + 1, std::memory_order_release);
  return base + count;
}

std::string_view ModelLabels::name(std::size_t slot) const {
  if (slot < configured_.size()) return configured_[slot];
  if (slot < other_slot()) return unconfigured_[slot - configured_.size()];
  return kOtherName;
}

}  // namespace keelgard::metrics
