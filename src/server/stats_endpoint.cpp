#include "server/stats_endpoint.hpp"

#include <map>

#include "json/json_writer.hpp"
#include "routing/rules.hpp"
#include "server/client_keys.hpp"
#include "server/local_pool.hpp"
#include "text/url.hpp"

namespace keelgard::server {
namespace {

// Configured URLs are shown with their credentials hidden, not dropped, so a
// reader sees that some are set.
constexpr std::string_view kMask = "***@";

void write_llm(json::Writer& w, const Stats& s) {
  w.key("llm").begin_object();
  w.key("input_tokens").uint(s.llm.input_tokens);
  w.key("output_tokens").uint(s.llm.output_tokens);
  w.key("requests").uint(s.llm.requests);
  w.key("stream_input_tokens").uint(s.llm_stream.input_tokens);
  w.key("stream_output_tokens").uint(s.llm_stream.output_tokens);
  w.key("stream_requests").uint(s.llm_stream.requests);
  w.key("total_tokens")
      .uint(s.llm.input_tokens + s.llm.output_tokens + s.llm_stream.input_tokens + s.llm_stream.output_tokens);
  w.end_object();
}

void write_per_model(json::Writer& w, const Stats& s) {
  w.key("per_model").begin_object();
  for (const auto& [name, m] : s.models) {
    w.key(name).begin_object();
    w.key("input_tokens").uint(m.usage.input_tokens);
    w.key("output_tokens").uint(m.usage.output_tokens);
    w.key("rate_limits").begin_object();
    for (const auto& [header, value] : m.rate_limits) w.key(header).string(value);
    w.end_object();
    w.key("requests").uint(m.usage.requests);
    w.key("stream_requests").uint(m.stream_requests);
    w.key("total_tokens").uint(m.usage.input_tokens + m.usage.output_tokens);
    w.end_object();
  }
  w.end_object();
}

void write_remote(json::Writer& w, const Stats& s) {
  const auto total_input = s.remote_stream.input_tokens + s.remote.input_tokens;
  const auto total_output = s.remote_stream.output_tokens + s.remote.output_tokens;
  w.key("remote").begin_object();
  w.key("bypass_requests").uint(s.bypass_requests);
  w.key("input_tokens").uint(s.remote.input_tokens);
  w.key("output_tokens").uint(s.remote.output_tokens);
  w.key("requests").uint(s.remote.requests);
  w.key("stream_input_tokens").uint(s.remote_stream.input_tokens);
  w.key("stream_mid_errors").uint(s.stream_mid_errors);
  w.key("stream_output_tokens").uint(s.remote_stream.output_tokens);
  w.key("stream_requests").uint(s.remote_stream.requests);
  w.key("total_input_tokens").uint(total_input);
  w.key("total_output_tokens").uint(total_output);
  w.key("total_tokens").uint(total_input + total_output);
  w.end_object();
}

// Present once the guard has acted, so a service that never met a secret
// shows the document it always did.
void write_guard(json::Writer& w, const Stats& s) {
  if (s.guard.empty()) return;
  w.key("guard").begin_object();
  for (const auto& [rule, actions] : s.guard) {
    w.key(rule).begin_object();
    for (const auto& [action, count] : actions) w.key(action).uint(count);
    w.end_object();
  }
  w.end_object();
}

void write_upstreams(json::Writer& w, const config::Config& config) {
  w.key("upstreams").begin_array();
  for (const auto& upstream : config.upstreams) {
    w.begin_object();
    w.key("has_api_key").boolean(upstream.api_key.has_value());
    w.key("models").begin_array();
    for (const auto& model : upstream.models) w.string(model);
    w.end_array();
    w.key("name").string(upstream.name);
    w.key("url").string(text::mask_url_credentials(upstream.url, kMask));
    w.key("user_agent");
    if (upstream.user_agent) w.string(*upstream.user_agent);
    else w.null();
    w.end_object();
  }
  w.end_array();
}

// Every configured rule with the requests it decided, present only when
// rules are configured.
void write_rules(json::Writer& w, const config::Config& config, const Stats& s) {
  if (config.routing.rules.empty()) return;
  std::map<std::string, std::uint64_t> hits;
  for (std::size_t i = 0; i < config.routing.rules.size(); ++i) {
    const std::string key = routing::rule_key(config.routing.rules[i], i);
    const auto counted = s.rule_hits.find(key);
    hits[key] = counted == s.rule_hits.end() ? 0 : counted->second;
  }
  w.key("rules").begin_object();
  for (const auto& [key, count] : hits) w.key(key).uint(count);
  w.end_object();
}

// Every server of the pool with what it is doing.
void write_local_servers(json::Writer& w, const LocalPool& pool) {
  const auto loads = pool.loads(LocalPool::Clock::now());
  const auto servers = pool.servers();
  w.begin_array();
  for (std::size_t i = 0; i < servers.size(); ++i) {
    w.begin_object();
    w.key("endpoint").string(text::mask_url_credentials(servers[i].endpoint, kMask));
    w.key("in_flight").uint(loads[i].in_flight);
    w.key("max_in_flight").uint(servers[i].max_in_flight);
    w.key("model").string(servers[i].model);
    w.key("name").string(servers[i].name);
    w.key("state").string(loads[i].backing_off ? "backing_off" : "up");
    w.end_object();
  }
  w.end_array();
}

}  // namespace

http::Response stats_handler(const AppState& state) {
  const auto& config = state.config;
  // Each shard is read whole, one after the other.
  const Stats s = state.stats->merged();
  std::string body = [&] {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    if (state.client_keys && !state.client_keys->empty()) {
      // Requests per client key, by the key's name: a key itself is never shown.
      w.key("client_keys").begin_object();
      state.client_keys->for_each_count([&](std::string_view name, std::uint64_t requests) {
        w.key(name).uint(requests);
      });
      w.end_object();
    }
    write_guard(w, s);
    w.key("image_pipeline_enabled").boolean(config.image_pipeline.enabled);
    write_llm(w, s);
    w.key("local").begin_object();
    w.key("input_tokens_estimated").uint(s.local_input_tokens_estimated);
    w.key("requests").uint(s.local_requests);
    w.end_object();
    // The pool and what found it full show only where a pool is configured.
    const LocalPool* pool = state.local_pool && state.local_pool->pooled() ? state.local_pool.get() : nullptr;
    if (pool) w.key("local_busy").uint(s.local_busy);
    w.key("local_llm").string(config.llm.endpoint);
    if (pool) {
      w.key("local_servers");
      write_local_servers(w, *pool);
    }
    write_per_model(w, s);
    write_remote(w, s);
    w.key("requests_processed").uint(s.requests_processed);
    write_rules(w, config, s);
    w.key("tool_execution_enabled").boolean(config.tool_execution.enabled);
    w.key("upstream").string(text::mask_url_credentials(config.server.upstream_url, kMask));
    write_upstreams(w, config);
    // Only a ledger that failed to open shows: while it works the document
    // is the one monitoring scripts have always read.
    if (state.usage_ledger && !state.usage_ledger->on())
      w.key("usage_ledger").string("off: " + state.usage_ledger->off_reason());
    w.end_object();
    return out;
  }();
  return http::Response::with_body(200, "application/json", std::move(body));
}

}  // namespace keelgard::server
