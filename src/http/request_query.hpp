#pragma once
// The query string of a request target, for routes that pass it on to the
// upstream unchanged.

#include <string_view>

#include "http/message.hpp"

namespace keelgard::http {

// The query string of the request target, "?" included; empty without one.
inline std::string_view query_of(const Request& request) {
  const std::string_view target = request.target;
  const auto question = target.find('?');
  return question == std::string_view::npos ? std::string_view() : target.substr(question);
}

}  // namespace keelgard::http
