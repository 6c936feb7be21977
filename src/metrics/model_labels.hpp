#pragma once
// The model label of a series, bounded: every model the configuration names
// has its own, the first `kMaxUnconfigured` other names a client sends get
// one each, and every later name shares "other", so no client can grow the
// series count without limit. Finding a known name takes no lock and
// allocates nothing; only a name seen for the first time takes a short lock.

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace keelgard::metrics {

class ModelLabels {
 public:
  static constexpr std::size_t kMaxUnconfigured = 100;
  static constexpr std::string_view kOtherName = "other";

  explicit ModelLabels(std::vector<std::string> configured);

  // Index of the label `model` counts under, below `capacity()`.
  std::size_t slot(std::string_view model);
  // Every slot there can be: the configured names, the unconfigured ones and "other".
  std::size_t capacity() const { return configured_.size() + kMaxUnconfigured + 1; }
  // The label of a slot, valid once `slot` has given it out; "other" for the last.
  std::string_view name(std::size_t slot) const;
  // How many slots have been given out so far, "other" not included.
  std::size_t used() const { return configured_.size() + unconfigured_used_.load(std::memory_order_acquire); }
  std::size_t other_slot() const { return capacity() - 1; }

 private:
  std::size_t find_unconfigured(std::string_view model, std::size_t count) const;

  std::vector<std::string> configured_;  // sorted, without repeats
  std::array<std::string, kMaxUnconfigured> unconfigured_;
  // Names below this count are written and never change again.
  std::atomic<std::size_t> unconfigured_used_{0};
  std::mutex adding_;
};

}  // namespace keelgard::metrics
