#pragma once
// Model-name patterns as users write them in settings: '*' for any run of
// bytes, '?' for one byte, everything else literal.

#include <string_view>

namespace keelgard::text {

bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace keelgard::text
