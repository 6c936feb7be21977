#pragma once
// A property a harness checks on every input. A failure prints what broke and
// aborts, which libFuzzer records as a crash with the input that caused it
// and the replay runner reports as a failed test.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace keelgard::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property violated: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

}  // namespace keelgard::fuzz
