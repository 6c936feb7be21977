/*
 * Turns the events of serving requests into additions to running totals, kept once by kind of call
 * and again per model. A call whose tokens are known at once is recorded in one step; for streamed
 * and bypassed calls one method counts the request and another adds its tokens. Nothing here takes
 * a lock, so callers that share a record must serialise access to it. Separate records are
 * combined with add().
 */
#include "server/stats.hpp"

#include <algorithm>
#include <chrono>

namespace keelgard::server {
namespace {

// Only plain visible ASCII (and tab) is kept: the value is shown on "/stats".
bool is_storable_value(std::string_view value) {
  // One byte outside the range, such as a line feed (0x0A), rejects the whole value; an empty
  // value passes.
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

}  // namespace

// Looks up by view and builds a string only for a name not seen before. The reference stays valid
// when further models are added, as map nodes do not move.
ModelStats& Stats::model(std::string_view name) {
  auto it = models.find(name);
  if (it == models.end()) it = models.emplace(std::string(name), ModelStats{}).first;
  return it->second;
}

void Stats::record_llm(std::string_view name, std::uint64_t input_tokens, std::uint64_t output_tokens) {
  llm.add_call(input_tokens, output_tokens);
  model(name).usage.add_call(input_tokens, output_tokens);
}

void Stats::record_remote(std::string_view name, std::uint64_t input_tokens, std::uint64_t output_tokens) {
  remote.add_call(input_tokens, output_tokens);
  model(name).usage.add_call(input_tokens, output_tokens);
}

// Counts under bypass_requests and the model, but not in remote.requests, although the tokens of
// such a call do go to remote.
void Stats::record_bypass(std::string_view name) {
  ++bypass_requests;
  ++model(name).usage.requests;
}

void Stats::record_bypass_tokens(std::string_view name, std::uint64_t input_tokens, std::uint64_t output_tokens) {
  remote.add_tokens(input_tokens, output_tokens);
  model(name).usage.add_tokens(input_tokens, output_tokens);
}

void Stats::record_stream(std::string_view name) {
  ++remote_stream.requests;
  ++model(name).stream_requests;
}

void Stats::record_llm_stream(std::string_view name) {
  ++llm_stream.requests;
  ++model(name).stream_requests;
}

// Adds tokens only, since the request itself is counted by record_stream or record_llm_stream.
// Usage reported in several parts therefore adds up without raising the request count.
void Stats::record_stream_usage(std::string_view name, std::uint64_t input_tokens, std::uint64_t output_tokens,
                                bool local) {
  (local ? llm_stream : remote_stream).add_tokens(input_tokens, output_tokens);
  model(name).usage.add_tokens(input_tokens, output_tokens);
}

void Stats::record_stream_error() { ++stream_mid_errors; }

void Stats::record_rate_limits(std::string_view name, const http::Headers& headers,
                               RateLimitHeaderName is_rate_limit) {
  auto& m = model(name);
  // Read once, so every header of one response carries the same time.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  for (const auto& header : headers) {  // names are already lower case
    // A header that fails either test leaves the value recorded earlier in place.
    if (is_rate_limit(header.name) && is_storable_value(header.value)) {
      m.rate_limits.insert_or_assign(header.name, header.value);
      // Value and time are written as a pair: add() looks the time up with at(), which throws if
      // the entry is missing.
      m.rate_limit_times.insert_or_assign(header.name, now);
    }
  }
}

// Counters are summed, and models, rules or actions unknown here are created on the way.
void Stats::add(const Stats& other) {
  for (const auto& [name, theirs] : other.models) {
    ModelStats& ours = model(name);
    ours.usage.add(theirs.usage);
    ours.stream_requests += theirs.stream_requests;
    for (const auto& [header, value] : theirs.rate_limits) {
      const auto at = theirs.rate_limit_times.at(header);
      const auto known = ours.rate_limit_times.find(header);
      // With our value recorded at 200, theirs from 150 is skipped, while one from 200 or later
      // replaces it, so a tie goes to the other record.
      if (known != ours.rate_limit_times.end() && known->second > at) continue;
      ours.rate_limits.insert_or_assign(header, value);
      ours.rate_limit_times.insert_or_assign(header, at);
    }
  }
  local_requests += other.local_requests;
  local_input_tokens_estimated += other.local_input_tokens_estimated;
  remote.add(other.remote);
  remote_stream.add(other.remote_stream);
  bypass_requests += other.bypass_requests;
  stream_mid_errors += other.stream_mid_errors;
  llm_stream.add(other.llm_stream);
  llm.add(other.llm);
  requests_processed += other.requests_processed;
  for (const auto& [rule, actions] : other.guard) {
    auto& ours = guard[rule];
    for (const auto& [action, count] : actions) ours[action] += count;
  }
  for (const auto& [rule, hits] : other.rule_hits) rule_hits[rule] += hits;
  local_busy += other.local_busy;
}

void Stats::record_rule_hit(std::string_view rule) {
  auto hits = rule_hits.find(rule);
  if (hits == rule_hits.end()) hits = rule_hits.emplace(std::string(rule), 0).first;
  ++hits->second;
}

// Both levels are created on first use, so a rule appears in the map only once it has a count of
// at least 1.
void Stats::record_guard(std::string_view rule, std::string_view action) {
  auto by_rule = guard.find(rule);
  if (by_rule == guard.end()) by_rule = guard.emplace(std::string(rule), decltype(guard)::mapped_type{}).first;
  auto by_action = by_rule->second.find(action);
  if (by_action == by_rule->second.end()) by_action = by_rule->second.emplace(std::string(action), 0).first;
  ++by_action->second;
}

}  // namespace keelgard::server
