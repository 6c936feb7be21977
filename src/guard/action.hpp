#pragma once
// What the guard does with a request in which a rule found a secret.

#include <optional>
#include <string_view>

namespace keelgard::guard {

enum class Action {
  redact,  // placeholders go remote, the originals come back in the answer
  local,   // the local server answers, or nobody does
  block,   // refused before anything is sent
  log,     // counted and logged only
};

std::string_view action_name(Action action);
std::optional<Action> action_named(std::string_view name);

// The strongest of two actions a request's findings ask for: block over
// local over redact over log.
Action stronger(Action a, Action b);

}  // namespace keelgard::guard
