#pragma once
// Token counts as answers report them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace keelgard::dialects {

// The number token as written, accepted only when it is digits alone and at
// most 2^64 - 1: "-0", "3.0" and "3e0" are numbers but not counts. Trailing
// JSON white space (which on-demand parsers leave on a raw token) is ignored.
std::optional<std::uint64_t> plain_count(std::string_view token);

}  // namespace keelgard::dialects
