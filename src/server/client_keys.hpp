#pragma once
// The keys clients of a shared gateway present, kept as SHA-256 digests so
// that every comparison takes the same time whatever the key sent: no byte of
// a key can be found by timing answers.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "http/message.hpp"

namespace keelgard::server {

class ClientKeyTable {
 public:
  // Entries without a key (a `key_env` not read yet) are left out. A key
  // whose name `carried` (the table a reload replaces) has too goes on
  // counting from where that one is, even for requests still under way.
  explicit ClientKeyTable(const std::vector<config::ClientKey>& keys, const ClientKeyTable* carried = nullptr);

  bool empty() const { return entries_.empty(); }

  // The name of the key a request carries, as "Authorization: Bearer KEY" or
  // as "x-api-key: KEY", counted as one request of that key; nothing when it
  // carries none of the table's keys.
  std::optional<std::string_view> match(const http::Headers& headers) const;

  // Each key's name and its requests so far, in byte order of the names.
  void for_each_count(const std::function<void(std::string_view name, std::uint64_t requests)>& visit) const;

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Entry {
    Digest digest;
    std::string name;
    std::shared_ptr<std::atomic<std::uint64_t>> requests;
  };

  const Entry* find(std::string_view presented) const;

  std::vector<Entry> entries_;
};

// A request's own credential headers, which a gateway with client keys never
// forwards: "authorization" and "x-api-key".
bool is_client_credential_header(std::string_view lower_case_name);

}  // namespace keelgard::server
