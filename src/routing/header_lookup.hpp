#pragma once
// The request's headers as routing rules read them: the first value of a
// header, by name in any letter case. Routing knows no HTTP types; the
// request path hands in a lookup of the request it serves.

#include <functional>
#include <optional>
#include <string_view>

namespace keelgard::routing {

using HeaderLookup = std::function<std::optional<std::string_view>(std::string_view)>;

}  // namespace keelgard::routing
