/*
 * Scans a process's status text line by line until the resident size turns up.
 */
#include "rss_sampler.hpp"

#include <fstream>
#include <string>

namespace keelgard::bench {

std::optional<std::uint64_t> resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoull skips leading blanks and stops before the unit, so "  5120 kB" gives 5120.
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace keelgard::bench
