#pragma once
// Cutting a conversation down to the local model's budget, by the same
// arithmetic for every dialect: sizes are estimated from text bytes, without
// a tokenizer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dialects/dialect.hpp"

namespace keelgard::dialects {

// The positions of the items kept, in the order they are sent: every system
// item, then the most recent run of other items that fits twice `budget`
// bytes less the system and pinned texts (each item charged its size plus
// 200), moved forward to its first item that opens a conversation. Empty when
// nothing at all survives; system items alone count as a conversation that
// fits.
std::vector<std::size_t> kept_for_local(std::span<const ConversationItem> items, std::uint64_t pinned_size,
                                        std::uint64_t budget);

}  // namespace keelgard::dialects
