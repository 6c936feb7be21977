#pragma once

#include <string>
#include <string_view>

namespace keelgard::text {

// The URL with the "user:password@" part of its authority replaced by
// `mask` ("" drops it), for showing a URL without its credentials. Text that
// is no URL, and an "@" in the path or query, stay as they are.
std::string mask_url_credentials(std::string_view url, std::string_view mask);

}  // namespace keelgard::text
