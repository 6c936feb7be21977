#pragma once
// UTC renderings of wall-clock instants, for log lines and log file names.

#include <chrono>
#include <string>

namespace keelgard::log {

using WallClock = std::chrono::system_clock;

// "2026-12-15T04:12:24.123456Z": RFC 3339, microseconds, always UTC.
void append_rfc3339_utc(std::string& out, WallClock::time_point time);

// The UTC calendar day an instant falls on.
std::chrono::sys_days utc_day(WallClock::time_point time);

// "2026-12-15".
std::string iso_date(std::chrono::sys_days day);

}  // namespace keelgard::log
