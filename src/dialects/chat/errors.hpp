#pragma once
// How chat completions (and the routes of no dialect) write errors:
// {"error":{"code":..,"message":..}}; a body the route will not read is
// refused in plain text, as chat always has.

#include "dialects/error_shape.hpp"

namespace keelgard::dialects::chat {

extern const ErrorShape kErrors;

}  // namespace keelgard::dialects::chat
