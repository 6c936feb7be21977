#pragma once
// The request line and body options of a forwarded request: the client's
// method as it is, and a body streamed through the read callback with its
// announced length as Content-Length, or chunked when it has none.

#include <curl/curl.h>

#include <string_view>

#include "http/body_source.hpp"

namespace keelgard::http {

// Sets method and body options on `easy`; `upload` null means no body. The
// read callback itself is the caller's. False when curl refused an option.
bool set_forward_options(CURL* easy, std::string_view method, const BodySource* upload);

}  // namespace keelgard::http
