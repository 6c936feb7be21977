#pragma once
// The headers of a call in the OpenAI formats (chat completions, Responses):
// a remote upstream gets its own key when it has one, else the client's
// authorization as it came, and its user agent; the local server gets
// neither.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "http/message.hpp"

namespace keelgard::server {

http::Headers openai_remote_headers(const config::UpstreamSelection& selection,
                                    const std::optional<std::string>& authorization);
http::Headers openai_local_headers();
// "upstream-config", "client-passthrough" or "none".
std::string_view openai_auth_source(const config::UpstreamSelection& selection,
                                    const std::optional<std::string>& authorization);

}  // namespace keelgard::server
