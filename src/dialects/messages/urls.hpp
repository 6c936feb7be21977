#pragma once
// Where Messages requests go. A remote upstream's `url` is a base URL
// (".../v1") to which the route's path is appended; the local server's
// `llm.messages_endpoint` is the full URL of its Messages endpoint. The
// client's query string (Claude Code sends "?beta=true") goes along.

#include <string>
#include <string_view>

namespace keelgard::dialects::messages {

enum class Route { messages, count_tokens };

// `query` is empty or begins with "?".
std::string remote_url(std::string_view base_url, Route route, std::string_view query);
std::string local_url(std::string_view messages_endpoint, Route route, std::string_view query);

}  // namespace keelgard::dialects::messages
