#pragma once
// What the service did since start: per-model and global counters, and the
// latest rate-limit headers each model's upstream sent.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "dialects/header_rules.hpp"
#include "dialects/openai_dialect.hpp"
#include "http/message.hpp"

namespace keelgard::server {

// Calls of one kind and the tokens they used; streamed calls of unknown
// usage still count, and usage may arrive apart from its call.
struct UsageCounters {
  std::uint64_t requests = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;

  void add_call(std::uint64_t input, std::uint64_t output) {
    ++requests;
    add_tokens(input, output);
  }
  void add_tokens(std::uint64_t input, std::uint64_t output) {
    input_tokens += input;
    output_tokens += output;
  }
  void add(const UsageCounters& other) {
    requests += other.requests;
    add_tokens(other.input_tokens, other.output_tokens);
  }
  bool operator==(const UsageCounters&) const = default;
};

using dialects::RateLimitHeaderName;

struct ModelStats {
  std::map<std::string, std::string> rate_limits;
  // When each rate limit was recorded, on the monotonic clock: where figures
  // of several workers are added up, the latest value of a header wins.
  std::map<std::string, std::int64_t> rate_limit_times;
  UsageCounters usage;  // every kind of call; its requests count the whole-body ones only
  std::uint64_t stream_requests = 0;
};

struct Stats {
  std::map<std::string, ModelStats, std::less<>> models;  // byte order of names
  std::uint64_t local_requests = 0;
  std::uint64_t local_input_tokens_estimated = 0;
  UsageCounters remote;         // whole-body remote calls, bypassed ones' tokens included
  UsageCounters remote_stream;  // streamed remote calls
  std::uint64_t bypass_requests = 0;
  std::uint64_t stream_mid_errors = 0;
  UsageCounters llm_stream;  // streamed local calls
  UsageCounters llm;         // whole-body local calls
  std::uint64_t requests_processed = 0;  // completions read and routed
  // Secrets the guard acted on: rule name, then action name, then count.
  std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> guard;
  // Requests each routing rule decided, by the rule's name or place.
  std::map<std::string, std::uint64_t, std::less<>> rule_hits;
  // Fast-routed requests that found every local server full and went remote.
  std::uint64_t local_busy = 0;

  void record_llm(std::string_view model, std::uint64_t input_tokens, std::uint64_t output_tokens);
  void record_remote(std::string_view model, std::uint64_t input_tokens, std::uint64_t output_tokens);
  void record_bypass(std::string_view model);
  // Tokens of a bypassed request, counted with it under the same lock hold.
  void record_bypass_tokens(std::string_view model, std::uint64_t input_tokens, std::uint64_t output_tokens);
  void record_stream(std::string_view model);
  void record_llm_stream(std::string_view model);
  void record_stream_usage(std::string_view model, std::uint64_t input_tokens, std::uint64_t output_tokens,
                           bool local);
  void record_stream_error();
  // The headers `is_rate_limit` names, with plain values, as the model's
  // latest rate limits.
  void record_rate_limits(std::string_view model, const http::Headers& headers,
                          RateLimitHeaderName is_rate_limit = dialects::is_openai_rate_limit_header);

  void record_guard(std::string_view rule, std::string_view action);
  void record_request() { ++requests_processed; }
  void record_rule_hit(std::string_view rule);
  void record_local_busy() { ++local_busy; }

  // Adds another record's figures to these; of a rate limit both know, the
  // later one is kept.
  void add(const Stats& other);

  ModelStats& model(std::string_view name);
};

}  // namespace keelgard::server
