// The cut to the local budget as positions, over items of any wire format:
// pinned text, system items, and user items that answer earlier ones.

#include "intent/truncation.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace keelgard::intent {
namespace {

using types::MessageRole;

SizedMessage system(std::size_t size) { return {MessageRole::System, size}; }
SizedMessage user(std::size_t size) { return {MessageRole::User, size}; }
SizedMessage assistant(std::size_t size) { return {MessageRole::Assistant, size}; }
// A user turn that answers a tool call: it cannot open a conversation.
SizedMessage tool_turn(std::size_t size) { return {MessageRole::User, size, true}; }

struct CutCase {
  const char* name;
  std::vector<SizedMessage> items;
  std::uint64_t pinned_size;
  std::uint64_t budget;
  std::vector<std::size_t> kept;
};

class KeptForLocal : public ::testing::TestWithParam<CutCase> {};

TEST_P(KeptForLocal, KeepsTheRecentRunThatFits) {
  EXPECT_EQ(kept_for_local(GetParam().items, GetParam().budget, GetParam().pinned_size), GetParam().kept);
}

constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptForLocal,
    ::testing::Values(
        // Allowance 2000 - 100 = 1900: U2 costs 500, A1 700 (1200), U1 1200
        // (2400) ends the walk; A1 cannot open, so U2 is kept alone.
        CutCase{"walk_stops_at_first_misfit", {system(100), user(1000), assistant(500), user(300)}, 0, 1000, {0, 3}},
        CutCase{"everything_fits", {system(100), user(1000), assistant(500), user(300)}, 0, 2000, {0, 1, 2, 3}},
        CutCase{"pinned_text_counts_like_system_items", {user(1000), assistant(500), user(300)}, 100, 1000, {2}},
        CutCase{"pinned_and_system_items_add_up", {system(50), user(1000), assistant(500), user(300)}, 50, 1000, {0, 3}},
        CutCase{"last_item_alone_too_big", {user(10), user(5000)}, 0, 1000, {}},
        CutCase{"last_item_alone_too_big_keeps_system", {system(10), user(5000)}, 0, 1000, {0}},
        CutCase{"pinned_larger_than_allowance", {user(1)}, 2001, 1000, {}},
        CutCase{"system_in_the_middle_moves_first", {user(10), system(10), assistant(10), user(10)}, 0, 1000, {1, 0, 2, 3}},
        // Tool turns sit between a call and the next user words: the run moves
        // past them to a turn that can open.
        CutCase{"run_starting_at_a_tool_turn_moves_on",
                {user(100), assistant(100), tool_turn(300), assistant(100), user(100)}, 0, 700, {4}},
        CutCase{"run_reaching_an_opener_keeps_the_pairs",
                {user(100), assistant(100), tool_turn(300), assistant(100), user(100)}, 0, 1200, {0, 1, 2, 3, 4}},
        CutCase{"no_opener_in_the_run", {user(5000), assistant(10), tool_turn(10), assistant(10)}, 0, 1000, {}},
        CutCase{"zero_budget", {user(0)}, 0, 0, {}},
        CutCase{"budget_that_would_overflow", {user(10), assistant(10)}, 0, kHuge, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keelgard::intent
