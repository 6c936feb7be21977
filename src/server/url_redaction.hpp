#pragma once

#include <string>
#include <string_view>

namespace keelgard::server {

// The URL with any "user:password@" part replaced by "***@", for showing or
// logging a configured URL without its credentials.
std::string redact_url_credentials(std::string_view url);

}  // namespace keelgard::server
