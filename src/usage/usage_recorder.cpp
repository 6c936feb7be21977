/*
 * Hands out request ids and passes rows to a LedgerWriter, which exists only when the recorder was
 * built with a database.
 */
#include "usage/usage_recorder.hpp"

#include <array>
#include <random>

namespace keelgard::usage {
namespace {

// Eight random bytes in hex: ids of two runs do not meet.
std::string run_prefix() {
  std::random_device source;
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string prefix;
  for (int word = 0; word < 2; ++word) {
    std::uint32_t bits = source();
    // Takes the low nibble first, so 0x1F becomes "f1000000".
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) prefix += kHex[bits & 0xF];
  }
  return prefix;
}

}  // namespace

// Leaves writer_ null, the state that on(), record() and flush() test.
UsageRecorder::UsageRecorder(std::string off_reason) : off_reason_(std::move(off_reason)) {}

UsageRecorder::UsageRecorder(LedgerDatabase database, LedgerSettings settings)
    : id_prefix_(run_prefix()),
      writer_(std::make_unique<LedgerWriter>(std::move(database), std::move(settings))) {}

std::string UsageRecorder::next_request_id() {
  // Relaxed order is enough: the atomic add alone makes each number unique. The + 1 starts them at
  // 1.
  return id_prefix_ + "-" + std::to_string(sequence_.fetch_add(1, std::memory_order_relaxed) + 1);
}

bool UsageRecorder::record(UsageRow row) { return writer_ && writer_->record(std::move(row)); }

void UsageRecorder::flush() {
  if (writer_) writer_->flush();
}

}  // namespace keelgard::usage
