/*
 * Finds the configured rule that decides a request by trying the rules in list order and stopping
 * at the first fit, so a broad rule placed early hides narrower ones after it. A rule fits when
 * none of its matchers objects; a matcher left unset accepts any request, and a rule with none set
 * therefore fits everything.
 */
#include "routing/rules.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "text/glob.hpp"

namespace keelgard::routing {
namespace {

// A header the request does not carry fails the match, even for a pattern that would accept any
// text.
bool header_matches(const config::RuleHeader& wanted, const HeaderLookup& header) {
  if (!header) return false;
  const auto value = header(wanted.name);
  return value && text::glob_matches(wanted.value, *value);
}

}  // namespace

// An empty list contains no intent, so a rule that sets one never fits.
bool intent_listed(const std::vector<std::string>& labels, types::Intent intent) {
  const std::string_view label = types::intent_label(intent);
  return std::any_of(labels.begin(), labels.end(),
                     [&](const std::string& listed) { return text::equals_ignoring_ascii_case(listed, label); });
}

bool rule_matches(const config::RoutingRule& rule, const RoutingView& view, std::optional<std::string_view> profile,
                  const HeaderLookup& header) {
  if (rule.model && !text::glob_matches(*rule.model, view.model)) return false;
  if (rule.dialect && *rule.dialect != config::protocol_name(view.protocol)) return false;
  if (rule.profile && (!profile || *profile != *rule.profile)) return false;
  if (rule.intent && !intent_listed(*rule.intent, view.classification.intent)) return false;
  if (rule.header && !header_matches(*rule.header, header)) return false;
  return true;
}

std::optional<std::size_t> first_matching_rule(const std::vector<config::RoutingRule>& rules, const RoutingView& view,
                                               std::optional<std::string_view> profile, const HeaderLookup& header) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rule_matches(rules[i], view, profile, header)) return i;
  }
  return std::nullopt;
}

// An unnamed rule is keyed by its zero-based place: the third one becomes "2", and that key
// changes when the list is reordered.
std::string rule_key(const config::RoutingRule& rule, std::size_t index) {
  return rule.name ? *rule.name : std::to_string(index);
}

}  // namespace keelgard::routing
