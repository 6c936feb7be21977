// Coverage for libFuzzer from code compiled by g++.
//
// The service builds with g++ 12, and clang 14 cannot compile it (it lacks the
// conditionally trivial special members that libstdc++ 12's <expected> needs,
// and aggregate deduction). So the fuzz build compiles the code under test with
// g++'s -fsanitize-coverage=trace-pc,trace-cmp and links clang's libFuzzer
// runtime. libFuzzer reads 8-bit counters; g++ calls __sanitizer_cov_trace_pc
// at every basic block instead. This file turns each such call into a bump of
// a counter chosen by hashing the block's address, and registers the counters
// (with a matching table of stand-in PCs) with libFuzzer at start-up.
// Comparison callbacks need no bridge: g++ and libFuzzer agree on them, apart
// from the floating-point ones libFuzzer does not define.
//
// The runtime's own __sanitizer_cov_trace_pc (a stub that refuses trace-pc) is
// weakened when the build copies the archive, so this definition wins.

#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end) __attribute__((weak));
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end) __attribute__((weak));
// Where the linker placed the program: blocks are hashed by their offset from
// it, so a block lands in the same counter in every process (libFuzzer's fork
// mode compares coverage across processes, each loaded at its own address).
extern const char __executable_start;
}

namespace {

constexpr std::size_t kSlotBits = 18;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

alignas(64) std::uint8_t counters[kSlots];
// libFuzzer wants one {pc, flags} pair per counter; it only uses the values to
// tell slots apart when it prints coverage.
std::uintptr_t pc_table[2 * kSlots];

struct Registration {
  Registration() {
    if (__sanitizer_cov_8bit_counters_init == nullptr) return;  // replay build: no libFuzzer
    for (std::size_t i = 0; i < kSlots; ++i) pc_table[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
    if (__sanitizer_cov_pcs_init != nullptr) __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kSlots);
  }
} registration;

}  // namespace

extern "C" {

__attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
            reinterpret_cast<std::uintptr_t>(&__executable_start);
  pc *= 0x9E3779B97F4A7C15ULL;  // Fibonacci hashing: the top bits mix every address bit
  ++counters[pc >> (64 - kSlotBits)];
}

void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

// On running out of memory libFuzzer first asks the sanitizer runtime for a
// heap profile, which stops every thread and walks the whole heap: with
// gigabytes allocated that took minutes here, and the input was only saved
// afterwards. Without the profile the report is immediate and keeps the input.
void __sanitizer_print_memory_profile(std::size_t, std::size_t) {}

}  // extern "C"
