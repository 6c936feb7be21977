#include "llm/llm_client.hpp"

#include <curl/curl.h>

#include <memory>

namespace keelgard::llm {

std::expected<LlmClient, error::Error> LlmClient::create(config::LlmConfig config) {
  // Prove the HTTP stack can make a handle with these settings.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), curl_easy_cleanup);
  if (!probe) return std::unexpected(error::Error::config_validation("failed to initialise the HTTP client"));
  const auto timeout_ms = static_cast<long>(std::min<std::uint64_t>(config.timeout_secs, 1'000'000'000ULL) * 1000);
  if (curl_easy_setopt(probe.get(), CURLOPT_TIMEOUT_MS, timeout_ms) != CURLE_OK)
    return std::unexpected(error::Error::config_validation("invalid request time-out for the HTTP client"));

  http::ClientSettings settings;
  settings.connect_timeout = std::chrono::milliseconds(0);  // library default: no connect limit of its own
  settings.total_timeout = std::chrono::milliseconds(timeout_ms);
  return LlmClient(std::move(config), settings);
}

}  // namespace keelgard::llm
