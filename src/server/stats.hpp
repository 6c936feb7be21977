#pragma once
// What the service did since start: per-model and global counters, and the
// latest rate-limit headers each model's upstream sent.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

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
  bool operator==(const UsageCounters&) const = default;
};

// Tells whether an answer header (name in lower case) is a rate limit.
using RateLimitHeaderName = bool (*)(std::string_view lower_name);

// Chat's rate-limit headers: "x-ratelimit-*" and "x-request-limit*".
bool is_chat_rate_limit_header(std::string_view lower_name);

struct ModelStats {
  std::map<std::string, std::string> rate_limits;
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
  // Secrets the guard acted on: rule name, then action name, then count.
  std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> guard;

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
                          RateLimitHeaderName is_rate_limit = is_chat_rate_limit_header);

  void record_guard(std::string_view rule, std::string_view action);

  ModelStats& model(std::string_view name);
};

}  // namespace keelgard::server
