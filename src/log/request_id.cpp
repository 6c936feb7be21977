#include "log/request_id.hpp"

namespace keelgard::log {
namespace {

// Per thread by nature: it says what this thread is running now, and is only
// ever read by the same thread while it formats a line.
thread_local RequestId running_request = 0;

}  // namespace

RequestId current_request_id() noexcept { return running_request; }

RequestIdScope::RequestIdScope(RequestId id) noexcept : previous_(running_request) { running_request = id; }

RequestIdScope::~RequestIdScope() { running_request = previous_; }

void append_request_id(std::string& out, RequestId id) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(id >> shift) & 0xF]);
}

}  // namespace keelgard::log
