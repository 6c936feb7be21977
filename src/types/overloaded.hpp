#pragma once
// One visitor out of several lambdas, for std::visit over a variant.

namespace keelgard::types {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace keelgard::types
