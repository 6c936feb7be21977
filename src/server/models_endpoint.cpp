#include "server/models_endpoint.hpp"

#include <set>
#include <string_view>

#include "json/json_writer.hpp"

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

}  // namespace

std::string build_models_list(const config::Config& config) {
  std::string out;
  json::Writer w(out);
  std::set<std::string_view> seen{config.llm.model};
  w.begin_object().key("data").begin_array();
  write_entry(w, config.llm.model, "keelgard-local");
  for (const auto& upstream : config.upstreams)
    for (const auto& model : upstream.models)
      if (seen.insert(model).second) write_entry(w, model, upstream.name);
  w.end_array();
  w.key("object").string("list");
  w.end_object();
  return out;
}

http::Response models_handler(const AppState& state) {
  return http::Response::with_body(200, "application/json", build_models_list(state.config));
}

}  // namespace keelgard::server
