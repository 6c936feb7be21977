#pragma once
// What every transfer to the same place would otherwise work out afresh: the
// verdict on its URL (curl's URL parser run over it) and curl's list of its
// header lines. Calls go to a handful of upstreams with the same headers time
// after time, so both are kept per worker, a few at a time, and a transfer
// shares the list it uses. Single-threaded, like the multi handle it sits on.

#include <curl/curl.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/client_error.hpp"
#include "http/message.hpp"

namespace keelgard::http {

using SharedHeaderList = std::shared_ptr<curl_slist>;

class RequestSetupCache {
 public:
  // Kept at most, each: beyond them the oldest is forgotten and made again
  // when needed.
  static constexpr std::size_t kCapacity = 16;

  // A builder error when curl's URL parser refuses `url`. Only URLs that
  // passed are remembered: a refused one is checked again each time.
  std::optional<ClientError> check_url(const std::string& url);

  // curl's header list for exactly these headers (curl_header_lines), or the
  // builder error naming the first header that cannot be sent.
  std::expected<SharedHeaderList, ClientError> header_list(const Headers& headers);

  // Forgets everything; transfers keep the lists they hold.
  void clear();

 private:
  struct CachedList {
    Headers headers;
    SharedHeaderList list;
  };

  std::vector<std::string> valid_urls_;
  std::size_t next_url_slot_ = 0;
  std::vector<CachedList> lists_;
  std::size_t next_list_slot_ = 0;
};

}  // namespace keelgard::http
