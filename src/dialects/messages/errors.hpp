#pragma once
// How the messages dialect writes its errors.

#include "dialects/error_shape.hpp"

namespace keelgard::dialects::messages {

extern const ErrorShape kErrors;

}  // namespace keelgard::dialects::messages
