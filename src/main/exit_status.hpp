#pragma once
// The process's exit statuses, the same for every command.

namespace keelgard::main {

inline constexpr int kFailureStatus = 1;     // the command could not do its work
inline constexpr int kUsageErrorStatus = 2;  // the command line was not understood

}  // namespace keelgard::main
