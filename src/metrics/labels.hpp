#pragma once
// The closed sets of label values the metrics carry besides the model: every
// one is known at build time, so a series is found by index, never by text.

#include <array>
#include <cstddef>
#include <string_view>

namespace keelgard::metrics {

enum class DialectLabel : unsigned char { chat, messages, responses, other };
inline constexpr std::array<std::string_view, 4> kDialectNames{"chat", "messages", "responses", "other"};

// Where a request went.
enum class RouteLabel : unsigned char { local, remote, local_then_remote, bypass, explicit_local, passthrough };
inline constexpr std::array<std::string_view, 6> kRouteNames{"local",  "remote",         "local_then_remote",
                                                             "bypass", "explicit_local", "passthrough"};

// Why a local attempt handed over to the remote side.
enum class FallbackReason : unsigned char { send_failure, read_failure, context_overflow };
inline constexpr std::array<std::string_view, 3> kFallbackReasonNames{"send_failure", "read_failure",
                                                                      "context_overflow"};

enum class TokenType : unsigned char { input, output, cache_read, cache_write };
inline constexpr std::array<std::string_view, 4> kTokenTypeNames{"input", "output", "cache_read", "cache_write"};

// "1xx" to "5xx"; anything outside 100..599 counts as "5xx", a failure.
inline constexpr std::array<std::string_view, 5> kStatusClassNames{"1xx", "2xx", "3xx", "4xx", "5xx"};
inline constexpr std::size_t status_class_of(unsigned status) {
  return status >= 100 && status <= 599 ? status / 100 - 1 : 4;
}

template <class Enum>
constexpr std::size_t index_of(Enum value) {
  return static_cast<std::size_t>(value);
}

}  // namespace keelgard::metrics
