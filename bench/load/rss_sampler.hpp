#pragma once
// Resident memory of another process, read from /proc/PID/status.

#include <cstdint>
#include <optional>

namespace keelgard::bench {

// VmRSS in KiB, or nothing when the process or the line is not there.
std::optional<std::uint64_t> resident_kib(int pid);

}  // namespace keelgard::bench
