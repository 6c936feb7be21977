#pragma once
// What the ledger keeps of one request that reached a route: where it went
// and why, what it used, and how long it took. Never a body, never a key.

#include <cstdint>
#include <optional>
#include <string>

#include "usage/token_counts.hpp"

namespace keelgard::usage {

struct UsageRow {
  std::int64_t time_ms = 0;  // UTC, milliseconds since the Unix epoch
  std::string request_id;
  std::string dialect;          // chat, messages, responses, other
  std::string route;            // local, remote, local_then_remote, bypass, explicit_local, passthrough
  std::string fallback_reason;  // empty unless the route is local_then_remote
  std::string intent;
  std::string model_requested;
  std::string model_used;
  std::string upstream;  // an upstream's name, "catch_all" or "local"
  std::string profile;   // the key profile's name
  unsigned status = 0;
  bool streamed = false;
  TokenCounts tokens;  // as the endpoint reported them
  bool tokens_estimated = false;
  std::optional<std::int64_t> time_to_first_byte_ms;
  std::optional<std::int64_t> time_to_first_token_ms;
  std::int64_t duration_ms = 0;
  std::uint64_t request_bytes = 0;
  std::uint64_t answer_bytes = 0;
  std::string kind = "completion";  // completion, count_tokens, passthrough
};

}  // namespace keelgard::usage
