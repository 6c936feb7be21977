#pragma once
// The answers a streamed chat request can get once an endpoint has replied:
// the event stream itself, passed on through a usage tap, or a JSON error
// body read whole. Also where a reachability probe of a failed upstream goes.

#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace keelgard::server {

// The endpoint's status with the event-stream headers and the endpoint's
// headers its dialect passes on; `events` is the endpoint's stream as the
// client gets it.
http::Response streaming_answer(unsigned status, http::Headers passed_on, std::unique_ptr<http::BodyStream> events);

// A body that was read whole, handed on with a JSON content type.
http::Response json_error_answer(unsigned status, std::string body);

// The host a reachability probe should try for an upstream base URL: the
// scheme prefixes and any "user:password@" part removed, cut at the path.
std::string probe_host(std::string_view base_url);

// The "host:port" a reachability probe connects to: the URL's own port when
// it names one, else 443.
std::string probe_target(std::string_view base_url);

}  // namespace keelgard::server
