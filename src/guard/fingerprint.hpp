#pragma once
// A short name for a secret value in log lines: the first 8 hex digits of
// its SHA-256. Two lines about the same value can be matched up; the value
// cannot be read back from it, and no part of the value appears.

#include <string>
#include <string_view>

namespace keelgard::guard {

std::string fingerprint(std::string_view value);

}  // namespace keelgard::guard
