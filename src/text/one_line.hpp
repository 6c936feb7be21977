#pragma once

#include <string>
#include <string_view>

namespace keelgard::text {

// Text a client controls (model names, header values, upstream bodies) with
// control bytes written as \xNN, so every log message stays on one line.
std::string one_line(std::string_view text);

}  // namespace keelgard::text
