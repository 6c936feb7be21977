#pragma once
// A header list written out in a test, in order, repeats kept.

#include <initializer_list>
#include <string_view>
#include <utility>

#include "http/message.hpp"

namespace keelgard::testing {

inline http::Headers header_list(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  http::Headers headers;
  for (const auto& [name, value] : entries) headers.add(name, value);
  return headers;
}

}  // namespace keelgard::testing
