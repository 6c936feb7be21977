/*
 * Finds out which configured client key a request presents and counts requests per key. The
 * constructor hashes the keys into entries sorted by name; match takes a candidate from each
 * credential header, hashes it and lets find compare digests. No method changes the entries after
 * construction, only their atomic counters, so matching and reading counts need no lock between
 * them.
 */
#include "server/client_keys.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "text/ascii.hpp"

namespace keelgard::server {
namespace {

std::array<unsigned char, 32> sha256(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// Accepts the scheme in any letter case and needs at least one character after its 7: "Bearer "
// alone gives nothing, "BEARER  abc" gives "abc". If only blanks follow, the trimmed result can be
// empty, which match skips.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size() ||
      !text::equals_ignoring_ascii_case(authorization.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  return text::trim(authorization.substr(kScheme.size()));
}

}  // namespace

ClientKeyTable::ClientKeyTable(const std::vector<config::ClientKey>& keys, const ClientKeyTable* carried) {
  std::vector<const config::ClientKey*> sorted;
  for (const auto& key : keys)
    if (key.key) sorted.push_back(&key);
  // The order set here is the order for_each_count reports in, and decides which entry find
  // prefers.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  for (const auto* key : sorted) {
    std::shared_ptr<std::atomic<std::uint64_t>> requests;
    if (carried) {
      const auto same_name = std::find_if(carried->entries_.begin(), carried->entries_.end(),
                                          [&](const Entry& entry) { return entry.name == key->name; });
      // Shares the counter instead of copying its value, so a request still using the old table
      // adds to the same number. Only the name is compared: a key replaced under the same name
      // keeps its count.
      if (same_name != carried->entries_.end()) requests = same_name->requests;
    }
    if (!requests) requests = std::make_shared<std::atomic<std::uint64_t>>(0);
    entries_.push_back(Entry{sha256(*key->key), key->name, std::move(requests)});
  }
}

const ClientKeyTable::Entry* ClientKeyTable::find(std::string_view presented) const {
  const Digest digest = sha256(presented);
  // Every entry is compared, a match or not, so the time says nothing about
  // which key (if any) matched.
  const Entry* found = nullptr;
  for (const Entry& entry : entries_) {
    const bool same = CRYPTO_memcmp(entry.digest.data(), digest.data(), digest.size()) == 0;
    // The first match is kept without leaving the loop. If two names have the same key, the one
    // earlier in name order gets the request.
    if (same && found == nullptr) found = &entry;
  }
  return found;
}

std::optional<std::string_view> ClientKeyTable::match(const http::Headers& headers) const {
  // Headers are tried in the order they came. One that is empty or unknown does not end the
  // search, so a request with a foreign bearer token and a known x-api-key still matches; the
  // first hit returns, so a request is counted once at most.
  for (const auto& header : headers) {
    std::optional<std::string_view> presented;
    if (header.name == "authorization") presented = bearer_token(header.value);
    else if (header.name == "x-api-key") presented = text::trim(header.value);
    if (!presented || presented->empty()) continue;
    if (const Entry* entry = find(*presented)) {
      // Relaxed is enough, since the number stands alone and no other data is published through
      // it.
      entry->requests->fetch_add(1, std::memory_order_relaxed);
      // The view points into the entry, so it is valid only while this table lives.
      return entry->name;
    }
  }
  return std::nullopt;
}

void ClientKeyTable::for_each_count(const std::function<void(std::string_view, std::uint64_t)>& visit) const {
  for (const Entry& entry : entries_) visit(entry.name, entry.requests->load(std::memory_order_relaxed));
}

bool is_client_credential_header(std::string_view lower_case_name) {
  return lower_case_name == "authorization" || lower_case_name == "x-api-key";
}

}  // namespace keelgard::server
