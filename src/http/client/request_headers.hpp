#pragma once
// Turns the caller's headers into libcurl's header list. Only what the caller
// gave goes on the wire (plus Host and Content-Length): curl's own defaults
// (Accept, Expect: 100-continue, the form content type) are switched off, and
// anything that could break the request framing is refused before sending.

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "http/client_error.hpp"
#include "http/message.hpp"

namespace keelgard::http {

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// The header lines in curl's syntax, in the caller's order, followed by the
// lines that suppress curl's defaults the caller did not set itself.
// Fails with a builder error naming the first header that cannot be sent.
std::expected<std::vector<std::string>, ClientError> curl_header_lines(const Headers& headers);

std::expected<CurlHeaderList, ClientError> make_curl_header_list(const std::vector<std::string>& lines);

}  // namespace keelgard::http
