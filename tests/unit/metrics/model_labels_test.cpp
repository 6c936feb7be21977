/*
 * Checks that model names turn into a bounded set of label slots: configured names keep their own,
 * a limited number of client names get one each, and later ones share a slot. Tests look up a slot
 * by name and turn it back into a name to see which label it really got.
 */
#include "metrics/model_labels.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace keelgard::metrics {
namespace {

TEST(ModelLabels, ConfiguredNamesKeepTheirLabelAfterTheTableIsFull) {
  // The repeated name takes one slot, so used() ends at 2 + 100 = 102, without the shared label.
  ModelLabels labels({"local-model", "gpt-4o", "gpt-4o"});
  std::set<std::size_t> slots;
  for (int i = 0; i < 150; ++i) slots.insert(labels.slot("client-" + std::to_string(i)));
  // 100 own labels, then every further name shares "other".
  EXPECT_EQ(slots.size(), ModelLabels::kMaxUnconfigured + 1);
  EXPECT_EQ(labels.name(labels.slot("client-149")), "other");
  EXPECT_EQ(labels.name(labels.slot("client-7")), "client-7");
  EXPECT_EQ(labels.name(labels.slot("gpt-4o")), "gpt-4o");
  EXPECT_EQ(labels.name(labels.slot("local-model")), "local-model");
  EXPECT_EQ(labels.used(), 2 + ModelLabels::kMaxUnconfigured);
}

TEST(ModelLabels, AClientCannotTakeTheSharedLabelForItself) {
  ModelLabels labels({"other"});
  EXPECT_EQ(labels.slot("other"), labels.other_slot());
  EXPECT_EQ(labels.used(), 0U);
}

TEST(ModelLabels, ThreadsAddingTheSameNamesAgreeOnTheirSlots) {
  ModelLabels labels({});
  // Sized up front, so the references the threads hold stay valid; each thread fills its own
  // vector and only the labels are shared.
  std::vector<std::vector<std::size_t>> seen(4);
  std::vector<std::jthread> threads;
  for (auto& slots : seen)
    threads.emplace_back([&labels, &slots] {
      for (int i = 0; i < 120; ++i) slots.push_back(labels.slot("m" + std::to_string(i)));
    });
  // Destroying a jthread joins it, so the slots below are read after the last write.
  threads.clear();
  for (const auto& slots : seen) EXPECT_EQ(slots, seen.front());
  // Every thread asks for m0 to m99 before m100, so those names claim the 100 own labels whatever
  // the interleaving; the last 20 share one slot.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(labels.name(seen.front()[i]), "m" + std::to_string(i));
}

}  // namespace
}  // namespace keelgard::metrics
