#pragma once
// The dashboard page and its script, built into the binary: the page loads
// nothing from any other host and works offline.

#include <string_view>

namespace keelgard::server {

extern const std::string_view kDashboardPage;
extern const std::string_view kDashboardScript;

}  // namespace keelgard::server
