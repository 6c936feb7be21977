/*
 * Looks up checked URLs and built header lists by linear search, and on a miss does the work and
 * stores only a success. Both stores share one replacement scheme, in which a hit does not renew
 * an entry's age. Header lists are reference-counted, so replacing an entry leaves a transfer's
 * list intact.
 */
#include "http/client/request_setup_cache.hpp"

#include <algorithm>

#include "http/client/curl_failure.hpp"
#include "http/client/request_headers.hpp"

namespace keelgard::http {
namespace {

std::optional<ClientError> parse_url(const std::string& url) {
  const auto invalid = [&](std::string cause) { return builder_failure(url, std::move(cause)); };
  // c_str() ends at the first NUL, so curl would judge only the part before it.
  if (url.find('\0') != std::string::npos) return invalid("URL contains a NUL byte");
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return invalid("out of memory");
  const CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (code != CURLUE_OK) return invalid(curl_url_strerror(code));
  return std::nullopt;
}

// Fills the vector up to the capacity, then overwrites the oldest entry.
template <class Entry>
void keep(std::vector<Entry>& entries, std::size_t& next_slot, Entry entry) {
  if (entries.size() < RequestSetupCache::kCapacity) {
    entries.push_back(std::move(entry));
    return;
  }
  // next_slot stays 0 until the vector is full, so the 17th entry replaces slot 0, the oldest;
  // after slot 15 it wraps to 0.
  entries[next_slot] = std::move(entry);
  next_slot = (next_slot + 1) % RequestSetupCache::kCapacity;
}

}  // namespace

std::optional<ClientError> RequestSetupCache::check_url(const std::string& url) {
  if (std::find(valid_urls_.begin(), valid_urls_.end(), url) != valid_urls_.end()) return std::nullopt;
  auto error = parse_url(url);
  if (!error) keep(valid_urls_, next_url_slot_, url);
  return error;
}

std::expected<SharedHeaderList, ClientError> RequestSetupCache::header_list(const Headers& headers) {
  const auto cached = std::find_if(lists_.begin(), lists_.end(),
                                   [&](const CachedList& entry) { return entry.headers == headers; });
  if (cached != lists_.end()) return cached->list;

  auto lines = curl_header_lines(headers);
  if (!lines) return std::unexpected(std::move(lines.error()));
  auto list = make_curl_header_list(*lines);
  if (!list) return std::unexpected(std::move(list.error()));
  SharedHeaderList shared(list->release(), CurlSlistDeleter{});
  keep(lists_, next_list_slot_, CachedList{headers, shared});
  return shared;
}

void RequestSetupCache::clear() {
  valid_urls_ = {};
  // Must restart with the emptied vector: left at 5, the 17th new entry would replace slot 5, not
  // the oldest.
  next_url_slot_ = 0;
  lists_ = {};
  next_list_slot_ = 0;
}

}  // namespace keelgard::http
