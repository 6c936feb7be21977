/*
 * Writes the model list as JSON straight into a string, local entries first. Both builders open
 * the document and its "data" array, add their local models and leave the upstream models and the
 * closing to finish_models_list. The set they pass along carries the names already written; it
 * holds views, so the config and the pool must outlive the build.
 */
#include "server/models_endpoint.hpp"

#include <set>
#include <string_view>

#include "json/json_writer.hpp"
#include "server/local_pool.hpp"

namespace keelgard::server {
namespace {

void write_entry(json::Writer& w, std::string_view id, std::string_view owner) {
  w.begin_object();
  w.key("created").uint(1700000000);
  w.key("id").string(id);
  w.key("object").string("model");
  w.key("owned_by").string(owner);
  w.end_object();
}

// A pool's server: its model with what the server is doing.
void write_server_entry(json::Writer& w, const config::LocalServerConfig& server,
                        const routing::LocalServerLoad& load) {
  w.begin_object();
  w.key("created").uint(1700000000);
  w.key("id").string(server.model);
  w.key("in_flight").uint(load.in_flight);
  w.key("object").string("model");
  w.key("owned_by").string("keelgard-local");
  w.key("server").string(server.name);
  w.key("state").string(load.backing_off ? "backing_off" : "up");
  w.end_object();
}

// Each upstream's models not listed yet, then the end of the document.
void finish_models_list(json::Writer& w, const config::Config& config, std::set<std::string_view>& seen) {
  // The first upstream to name a model owns its entry: if m is already listed, an upstream with m
  // and n adds only n, and a later upstream's n is skipped.
  for (const auto& upstream : config.upstreams)
    for (const auto& model : upstream.models)
      if (seen.insert(model).second) write_entry(w, model, upstream.name);
  w.end_array();
  w.key("object").string("list");
  w.end_object();
}

}  // namespace

std::string build_models_list(const config::Config& config, const LocalPool& pool) {
  // An unpooled pool returns no loads, so indexing them by server below would run past the end.
  if (!pool.pooled()) return build_models_list(config);
  std::string out;
  json::Writer w(out);
  std::set<std::string_view> seen;
  w.begin_object().key("data").begin_array();
  const auto servers = pool.servers();
  const auto loads = pool.loads(LocalPool::Clock::now());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // The result of the insert is ignored on purpose: two servers with the same model get an entry
    // each, and only an upstream's model of that name is left out.
    seen.insert(servers[i].model);
    write_server_entry(w, servers[i], loads[i]);
  }
  finish_models_list(w, config, seen);
  return out;
}

std::string build_models_list(const config::Config& config) {
  std::string out;
  json::Writer w(out);
  std::set<std::string_view> seen{config.llm.model};
  w.begin_object().key("data").begin_array();
  write_entry(w, config.llm.model, "keelgard-local");
  finish_models_list(w, config, seen);
  return out;
}

http::Response models_handler(const AppState& state) {
  std::string body = state.local_pool ? build_models_list(state.config, *state.local_pool)
                                      : build_models_list(state.config);
  return http::Response::with_body(200, "application/json", std::move(body));
}

}  // namespace keelgard::server
