/*
 * Chooses the upstream for a request and packs its url, key, user agent and name into a selection.
 * A client key that belongs to a profile confines the choice to that profile's chain. Otherwise
 * the first upstream in config order that speaks the dialect and lists the model wins, and the
 * catch-all from the server section takes what is left. Both the chain and the model lookup filter
 * by dialect, so an upstream of another dialect cannot be picked by either.
 */
#include <algorithm>

#include "config/config.hpp"

namespace keelgard::config {
namespace {

bool serves(const UpstreamConfig& upstream, std::string_view model) {
  return std::find(upstream.models.begin(), upstream.models.end(), model) != upstream.models.end();
}

bool speaks(const UpstreamConfig& upstream, Protocol protocol) {
  const std::string_view name = protocol_name(protocol);
  return std::find(upstream.protocols.begin(), upstream.protocols.end(), name) != upstream.protocols.end();
}

// An empty profile marks a selection that no client key profile made.
UpstreamSelection select(const UpstreamConfig& upstream, std::string_view profile = {}) {
  return UpstreamSelection{upstream.url, upstream.api_key, upstream.user_agent, upstream.name, std::string(profile)};
}

// Upstreams that do not speak the request's dialect are not there for it:
// a chain that names one skips it as it skips an unknown name.
const UpstreamConfig* find_upstream_named(const std::vector<UpstreamConfig>& upstreams, Protocol protocol,
                                          std::string_view name) {
  const auto it = std::find_if(upstreams.begin(), upstreams.end(),
                               [&](const UpstreamConfig& u) { return u.name == name && speaks(u, protocol); });
  // Points into the caller's vector, so it must not be kept past a change to that vector.
  return it == upstreams.end() ? nullptr : &*it;
}

}  // namespace

std::optional<UpstreamSelection> Config::upstream_named(Protocol protocol, std::string_view name) const {
  const UpstreamConfig* upstream = find_upstream_named(upstreams, protocol, name);
  if (upstream == nullptr) return std::nullopt;
  return select(*upstream);
}

// Every protocol other than messages shares one catch-all.
UpstreamSelection Config::catch_all_upstream(Protocol protocol) const {
  if (protocol == Protocol::messages)
    return {server.messages_upstream_url, server.messages_upstream_api_key, {}, std::string(kCatchAllName), {}};
  return {server.upstream_url, server.upstream_api_key, {}, std::string(kCatchAllName), {}};
}

UpstreamSelection Config::resolve_upstream(std::string_view model, std::optional<std::string_view> client_key) const {
  return resolve_upstream(Protocol::chat, model, client_key);
}

UpstreamSelection Config::resolve_upstream(Protocol protocol, std::string_view model,
                                           std::optional<std::string_view> client_key) const {
  const UpstreamSelection catch_all = catch_all_upstream(protocol);
  if (client_key) {
    const auto profile = std::find_if(api_key_profiles.begin(), api_key_profiles.end(),
                                      [&](const ApiKeyProfile& p) { return p.key == *client_key; });
    if (profile != api_key_profiles.end()) {
      // A profile pins the client to its chain: the first upstream of the
      // chain that serves the model, else the chain's first upstream. Only an
      // empty chain (after dropping unknown names) falls to the catch-all.
      const UpstreamConfig* first_in_chain = nullptr;
      // Take the chain [a, b, c], where a speaks another dialect, b does not list the model and c
      // does: a is skipped, b is remembered, c is returned. Without c, b is returned.
      for (const std::string& name : profile->chain) {
        const UpstreamConfig* upstream = find_upstream_named(upstreams, protocol, name);
        if (upstream == nullptr) continue;
        if (serves(*upstream, model)) return select(*upstream, profile->name);
        if (first_in_chain == nullptr) first_in_chain = upstream;
      }
      if (first_in_chain != nullptr) return select(*first_in_chain, profile->name);
      // The model lookup below is not tried for a profiled client, even when its chain yields
      // nothing.
      UpstreamSelection profiled_catch_all = catch_all;
      profiled_catch_all.profile = profile->name;
      return profiled_catch_all;
    }
  }
  // Reached with no client key, or with one that no profile holds.
  const auto by_model = std::find_if(upstreams.begin(), upstreams.end(),
                                     [&](const UpstreamConfig& u) { return speaks(u, protocol) && serves(u, model); });
  if (by_model != upstreams.end()) return select(*by_model);
  return catch_all;
}

}  // namespace keelgard::config
