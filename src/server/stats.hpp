#pragma once
// What the service did since start: per-model and global counters, and the
// latest rate-limit headers each model's upstream sent.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace keelgard::server {

struct ModelStats {
  std::map<std::string, std::string> rate_limits;
  std::uint64_t requests = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t stream_requests = 0;
};

struct Stats {
  std::map<std::string, ModelStats, std::less<>> models;  // byte order of names
  std::uint64_t local_requests = 0;
  std::uint64_t local_input_tokens_estimated = 0;
  std::uint64_t remote_requests = 0;
  std::uint64_t remote_input_tokens = 0;
  std::uint64_t remote_output_tokens = 0;
  std::uint64_t remote_stream_requests = 0;
  std::uint64_t remote_stream_input_tokens = 0;
  std::uint64_t remote_stream_output_tokens = 0;
  std::uint64_t bypass_requests = 0;
  std::uint64_t stream_mid_errors = 0;
  std::uint64_t llm_stream_requests = 0;
  std::uint64_t llm_stream_input_tokens = 0;
  std::uint64_t llm_stream_output_tokens = 0;
  std::uint64_t llm_requests = 0;
  std::uint64_t llm_input_tokens = 0;
  std::uint64_t llm_output_tokens = 0;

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
  void record_rate_limits(std::string_view model, const http::Headers& headers);

  ModelStats& model(std::string_view name);
};

}  // namespace keelgard::server
