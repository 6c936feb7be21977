/*
 * Proves that a curl handle can be created and accepts the configured time-out, without making a
 * transfer.
 */
#include "server/startup_checks.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace keelgard::server {

std::expected<void, error::Error> check_http_stack(const config::LlmConfig& llm) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), curl_easy_cleanup);
  if (!probe) return std::unexpected(error::Error::config_validation("failed to initialise the HTTP client"));
  // Capped in seconds before multiplying, so a huge setting cannot wrap the 64-bit product:
  // 2,000,000,000 s becomes 1,000,000,000 s, or 10^12 ms.
  const auto timeout_ms = static_cast<long>(std::min<std::uint64_t>(llm.timeout_secs, 1'000'000'000ULL) * 1000);
  if (curl_easy_setopt(probe.get(), CURLOPT_TIMEOUT_MS, timeout_ms) != CURLE_OK)
    return std::unexpected(error::Error::config_validation("invalid request time-out for the HTTP client"));
  return {};
}

}  // namespace keelgard::server
