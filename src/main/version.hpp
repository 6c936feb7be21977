/*
 * Holds the program's name and version as compile-time constants.
 */
#pragma once

#include <string_view>

namespace keelgard::main {

inline constexpr std::string_view kProgramName = "keelgard";
inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace keelgard::main
