/*
 * Converts guard actions to and from their names and ranks them. The ranking is kept apart from
 * the enum's own order, in which redact comes first and log last.
 */
#include "guard/action.hpp"

namespace keelgard::guard {
namespace {

int strength(Action action) {
  switch (action) {
    case Action::log: return 0;
    case Action::redact: return 1;
    case Action::local: return 2;
    case Action::block: return 3;
  }
  // A value outside the enum ranks as high as block and is also named "block".
  return 3;
}

}  // namespace

std::string_view action_name(Action action) {
  switch (action) {
    case Action::redact: return "redact";
    case Action::local: return "local";
    case Action::block: return "block";
    case Action::log: return "log";
  }
  return "block";
}

std::optional<Action> action_named(std::string_view name) {
  if (name == "redact") return Action::redact;
  if (name == "local") return Action::local;
  if (name == "block") return Action::block;
  if (name == "log") return Action::log;
  return std::nullopt;
}

Action stronger(Action a, Action b) { return strength(a) >= strength(b) ? a : b; }

}  // namespace keelgard::guard
