#pragma once
// How the responses dialect writes its errors.

#include "dialects/error_shape.hpp"

namespace keelgard::dialects::responses {

extern const ErrorShape kErrors;

}  // namespace keelgard::dialects::responses
