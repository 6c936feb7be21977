#pragma once
// A body a dialect's reader refuses to route, in words that name the field;
// the route answers it in the dialect's error shape.

#include <string>

namespace keelgard::dialects {

struct Rejection {
  unsigned status = 400;
  std::string message;

  bool operator==(const Rejection&) const = default;
};

}  // namespace keelgard::dialects
