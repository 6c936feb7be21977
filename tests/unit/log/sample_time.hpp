#pragma once
// The moment the line-format tests log at, microseconds included.

#include <chrono>

namespace keelgard::log::testing {

// 2026-12-15T04:12:24.123456Z
inline constexpr auto kSampleTime = std::chrono::sys_days{std::chrono::year{2026} / std::chrono::December / 15} +
                                    std::chrono::hours{4} + std::chrono::minutes{12} + std::chrono::seconds{24} +
                                    std::chrono::microseconds{123456};

}  // namespace keelgard::log::testing
