#pragma once
// The local server's model name in the routing tables' configurations.

namespace keelgard::routing {

inline constexpr const char* kLocalModel = "local-7b";

}  // namespace keelgard::routing
