#pragma once
// The user's routing rules, matched against a request: first match wins.
// Pure: the request is seen through its routing view, the key profile its
// client key picked and a lookup of its headers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "routing/header_lookup.hpp"
#include "routing/routing_view.hpp"
#include "types/intent.hpp"

namespace keelgard::routing {

// The index of the first rule of `rules` whose matchers all hold for the
// request; nothing when none does.
std::optional<std::size_t> first_matching_rule(const std::vector<config::RoutingRule>& rules, const RoutingView& view,
                                               std::optional<std::string_view> profile, const HeaderLookup& header);

bool rule_matches(const config::RoutingRule& rule, const RoutingView& view, std::optional<std::string_view> profile,
                  const HeaderLookup& header);

// Whether `intent`'s label is among `labels`, in any letter case.
bool intent_listed(const std::vector<std::string>& labels, types::Intent intent);

// How logs and /stats name a rule: its name, else its place in the list.
std::string rule_key(const config::RoutingRule& rule, std::size_t index);

}  // namespace keelgard::routing
