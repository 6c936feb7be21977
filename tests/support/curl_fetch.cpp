/*
 * Runs one blocking HTTP exchange per call on a fresh libcurl handle and gathers the result in a
 * FetchResponse. While curl_easy_perform runs, the two callbacks write body bytes and header lines
 * straight into that response through their user pointer. Header names are lower-cased on arrival,
 * so lookups compare exactly and need lower-case names. A failed transfer does not throw: it
 * leaves text in the error field next to whatever had already arrived.
 */
#include "curl_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace keelgard::testing {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 0x7f can be as plain char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Strips line ends and spaces but keeps tabs: " a\tb \r\n" becomes "a\tb".
std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

// Called once per piece of body, so it appends. Returning anything but the full size would make
// curl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<FetchResponse*>(user)->body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& response = *static_cast<FetchResponse*>(user);
  std::string line(data, size * count);
  if (line.starts_with("HTTP/")) {
    response.headers.clear();  // a new head (after 100 Continue) replaces the last
    return size * count;
  }
  if (auto header = parse_header_line(line)) response.headers.push_back(std::move(*header));
  return size * count;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_header_line(const std::string& line) {
  const auto colon = line.find(':');
  if (line.starts_with("HTTP/") || colon == std::string::npos) return std::nullopt;
  return std::pair{lower(line.substr(0, colon)), trim(line.substr(colon + 1))};
}

std::string FetchResponse::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "";
}

bool FetchResponse::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

FetchResponse fetch(const FetchRequest& request) {
  FetchResponse response;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers)
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  // Takes ownership only after the loop, since each append returns the list head. curl does not
  // copy the list, so it must live until the transfer ends.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list, curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The path goes out as the test wrote it, dot segments and all.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // A custom method changes only the word sent; without NOBODY curl would wait for a body that a
  // HEAD answer never has.
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST") {
    // curl keeps this pointer without copying, so the request must outlive the transfer. The
    // explicit size lets a body contain NUL bytes and makes an empty POST announce length 0.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, request.version == HttpVersion::http1
                                                ? static_cast<long>(CURL_HTTP_VERSION_1_1)
                                                : static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = curl_easy_perform(h);
  // curl does not fill the buffer for every failure, so the generic text for the code stands in
  // when it is empty.
  if (code != CURLE_OK) response.error = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  // Read after failures too: an answer cut off in its body still reports the status from its head.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  response.http_version = version == CURL_HTTP_VERSION_2_0 ? 2 : 11;
  return response;
}

}  // namespace keelgard::testing
